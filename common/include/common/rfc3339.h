// RFC 3339 date-time validation (with time-zone offset).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace quolta::common {

// Parses an RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00")
// and returns it as Unix seconds (UTC). Accepts "T", "t" or a space between date and time,
// "Z", "z" or ±hh:mm as offset, any number of fraction digits (dropped), and second 60
// (a leap second, counted as second 59). Failures say what is wrong and where, e.g.
// "premature end of input, expected …", "invalid character 'x' at offset 4, expected …",
// "invalid separator …", "input is out of range: day 30 in 2024-02 (01 to 29)".
[[nodiscard]] Result<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace quolta::common
