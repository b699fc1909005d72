// Strict standard Base64 (RFC 4648 alphabet, "=" padding, no white space).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::common {

// Decodes padded standard Base64; the empty text decodes to no bytes. Errors, in the
// order they are looked for:
//   "Invalid symbol {}, offset {}."       a character outside the alphabet (the first one),
//                                        else "=" anywhere but at the end of the last group
//                                        (the first "="); byte value in decimal, offset from 0
//   "Invalid input length: {}"           a lone symbol in the last group (the text's length)
//   "Invalid padding"                    a length that is not a whole number of groups
//   "Invalid last symbol {}, offset {}." unused bits of the last symbol are not zero
[[nodiscard]] Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quolta::common
