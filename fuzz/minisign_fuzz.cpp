// The minisign key and signature readers and the package verification on arbitrary
// signature text. The first input byte picks what the rest is used as.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.h"
#include "update/verify.h"

namespace {

// A real public key (the test vectors' key1) and a small package.
constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEVBNkI4NzRCNEU1NjA0NwpSV1JIWU9XMGRMaW1qamtkd0M2eDFDZzRNS3Jz"
    "N0JsSkJMT0t6OTZ2NFYrR1JaTDNtbFlCWFBQUQo=";
constexpr std::string_view kPackage = "hello minisign\n";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(kPackage.data()), kPackage.size());

  // Modes 0–1: the text as Base64 itself; modes 2–3: the text is the decoded file, so the
  // line and record readers get structured input. Odd modes read it as a public key.
  const std::string text = mode & 2 ? base64(rest) : std::string(rest);
  if (mode & 1) {
    (void)quolta::update::minisign::decode_public_key(text);
  } else {
    (void)quolta::update::minisign::decode_signature(text);
    auto result = quolta::update::verify_package(kPubkey, text, "1.2.3", (mode & 4) != 0, package);
    if (!result && result.error().message.empty()) __builtin_trap();
  }
  return 0;
}
