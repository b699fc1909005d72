// Reading environment variables and the trimming the client applies to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolta::common {

// The variable's value when it is set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_var(const char* name);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Removes Unicode White_Space at both ends of UTF-8 text (bytes that are not valid
// UTF-8 count as text and stay).
std::string_view trim_white_space(std::string_view text);
// True when the text is empty or consists of Unicode White_Space only.
bool is_blank(std::string_view text);
// The value with Unicode White_Space trimmed at both ends; nullopt when it is absent or
// nothing is left.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value);
// Removes every trailing `c`.
std::string_view trim_trailing(std::string_view text, char c);

}  // namespace quolta::common
