// Decodes arbitrary text: whatever decodes must be the canonical encoding of its bytes,
// so encoding them again gives back the input exactly; failures must carry one of the
// decoder's four messages. Then the input taken as bytes must survive encode + decode.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = quolta::common::base64_decode(text);
  if (decoded) {
    if (encode(*decoded) != text) std::abort();
  } else {
    const std::string& message = decoded.error().message;
    const bool known = starts_with(message, "Invalid symbol ") || starts_with(message, "Invalid input length: ") ||
                       starts_with(message, "Invalid last symbol ") || message == "Invalid padding";
    if (!known) std::abort();
  }
  // The other way round: the encoding of the input bytes decodes back to them.
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto round_trip = quolta::common::base64_decode(encode(bytes));
  if (!round_trip || *round_trip != bytes) std::abort();
  return 0;
}
