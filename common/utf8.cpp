#include "utf8.h"

namespace quolta::common {

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  // Length and the allowed range of the second byte, which excludes overlong forms,
  // surrogates and values above U+10FFFF (the Unicode table of well-formed sequences).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  char32_t code_point = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {U'\uFFFD', 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {U'\uFFFD', i, false};
    const unsigned char next = byte(pos + i);
    if (next < low || next > high) return {U'\uFFFD', i, false};
    code_point = (code_point << 6) | (next & 0x3f);
    low = 0x80;
    high = 0xbf;
  }
  return {code_point, length, true};
}

}  // namespace quolta::common
