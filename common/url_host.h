// Host parsing for the URL parser: domains (UTS #46 through libidn2), IPv4 in all
// its number forms, IPv6, and the opaque hosts of non-special schemes. Private to
// the URL parser.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::common::detail {

// Parses the host part of a URL (still percent-encoded, valid UTF-8) and returns the
// host's serialisation: a lower-case ASCII domain, dotted IPv4, bracketed IPv6 or,
// when `is_opaque` (non-special schemes), the percent-encoded opaque host.
[[nodiscard]] Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quolta::common::detail
