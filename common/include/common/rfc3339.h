// RFC 3339 date-time validation (with time-zone offset).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace quolta::common {

// Parses an RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00")
// and returns it as Unix seconds (UTC). Failures carry a short message saying what is wrong.
Result<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace quolta::common
