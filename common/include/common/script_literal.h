// Embedding texts in JavaScript sources as double-quoted string literals.
#pragma once

#include <string>
#include <string_view>

namespace quolta::common {

// `text` (UTF-8) as a double-quoted script string literal that the page's engine reads
// back as exactly `text`: backslash and double quote escaped; \t \r \n \0 (NUL before a
// digit as \u{0}, since "\01" would be an octal escape); every other character that is not
// printable (Unicode categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs but the space) or is a
// combining mark (Mn, Mc, Me) as \u{hex} in lower case; everything else as it is.
// Bytes that are not valid UTF-8 become U+FFFD, so the literal is always valid UTF-8
// (a script string cannot hold raw bytes anyway).
std::string script_string_literal(std::string_view text);

}  // namespace quolta::common
