// Decoding UTF-8 one character at a time, strictly (no overlongs, surrogates or values
// above U+10FFFF), for the components that look at the characters of a text.
#pragma once

#include <cstddef>
#include <string_view>

namespace quolta::common {

struct Utf8Char {
  char32_t code_point = 0;  // U+FFFD when not valid
  std::size_t length = 1;   // bytes taken, at least 1
  bool valid = false;
};

// The character starting at `pos` (< text.size()). An ill-formed sequence takes its
// maximal subpart: the longest start of a well-formed sequence, or one byte.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

}  // namespace quolta::common
