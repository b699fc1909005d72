/*
 * Reads environment variables and trims text, stepping through UTF-8 with decode_utf8 both to
 * validate and to find white space. The two trim_ functions return views into the caller's text,
 * which must outlive them; env_var and trimmed_non_empty return copies.
 */
#include "common/env.h"

#include <cstdlib>

#include "utf8.h"

namespace quolta::common {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000a: case 0x000b: case 0x000c: case 0x000d: case 0x0020:
    case 0x0085: case 0x00a0: case 0x1680: case 0x2028: case 0x2029: case 0x202f:
    case 0x205f: case 0x3000:
      return true;
    default:
      // The range stops before U+200B, the zero width space, which lacks the White_Space property.
      return c >= 0x2000 && c <= 0x200a;
  }
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  // The null test comes first because a string_view cannot be built from a null pointer.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

// Bytes that are not valid UTF-8 count as text, not as white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8Char c = decode_utf8(text, start);
    if (!c.valid || !is_white_space(c.code_point)) break;
    start += c.length;
  }
  std::size_t end = start;
  // Scans forward, moving `end` past each character that is not white space, so inner spaces stay:
  // "a b  " ends at 3. For all-blank text `end` stays at `start` and the result is empty.
  for (std::size_t pos = start; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    pos += c.length;
    if (!c.valid || !is_white_space(c.code_point)) end = pos;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view trim_trailing(std::string_view text, char c) {
  const auto last = text.find_last_not_of(c);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quolta::common
