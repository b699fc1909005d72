// Strict standard Base64 (RFC 4648 alphabet, "=" padding, no white space).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::common {

// Errors: "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}.", "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quolta::common
