// How messages name a single character of the text they complain about.
#pragma once

#include <fmt/format.h>
#include <string>

namespace quolta::common {

// Printable ASCII quoted ('x'); controls as U+000A; bytes of non-ASCII characters as
// "byte 0xC3", so that a message stays one readable line whatever the input held.
inline std::string char_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", c);
  if (byte < 0x80) return fmt::format("U+{:04X}", byte);
  return fmt::format("byte 0x{:02X}", byte);
}

}  // namespace quolta::common
