// Embedding texts in JavaScript sources as double-quoted string literals.
#pragma once

#include <string>
#include <string_view>

namespace quolta::common {

// `text` (UTF-8) as a double-quoted script string literal that the page's engine reads
// back as exactly `text`: backslash and double quote escaped; \t \r \n \0; every other
// control, non-printable or combining character as \u{hex}.
std::string script_string_literal(std::string_view text);

}  // namespace quolta::common
