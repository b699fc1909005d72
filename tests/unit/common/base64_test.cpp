/*
 * Checks base64_decode against a shared JSON table of valid and invalid texts, against faults
 * placed deep in long input, and against a small encoder written here. Failures are compared by
 * their exact message, so the wording, the decimal byte value and the zero-based offset are all
 * part of what the tests fix. Changing a message in the decoder means changing the tables here as
 * well.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace quolta::common {
namespace {

// A file that cannot be opened is recorded as a failure without stopping; the parse of the empty
// stream then throws, which ends the calling test.
nlohmann::json load_vectors() {
  std::ifstream file(std::string(QUOLTA_TEST_DATA_DIR) + "/base64/rfc4648.json");
  EXPECT_TRUE(file);
  return nlohmann::json::parse(file);
}

// Reads two hex digits at a time, so "666f" gives 0x66 and 0x6f. The bound `i + 1 < hex.size()`
// leaves out an unpaired last digit, and std::stoi throws on a pair that does not start with a hex
// digit.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A text that decodes gives "(decoded)", which equals no expected message, so an unexpected
// success shows up as an ordinary mismatch.
std::string error_of(std::string_view text) {
  auto decoded = base64_decode(text);
  return decoded ? "(decoded)" : decoded.error().message;
}

TEST(Base64Vectors, ValidTextsDecodeToTheirBytes) {
  // The table is kept in a variable: a range-for over a member of a temporary reads freed memory.
  const auto vectors = load_vectors();
  for (const auto& vector : vectors["valid"]) {
    const auto encoded = vector["encoded"].get<std::string>();
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, from_hex(vector["decoded_hex"].get<std::string>())) << encoded;
  }
}

// Every invalid text of the data file, with the exact message it must produce.
TEST(Base64Vectors, InvalidTextsFailWithTheirMessage) {
  // Keyed by the input text. In "Zh==" the two symbols carry 12 bits for one byte, so the low four
  // bits of the last one must be zero; 'h' has index 33 (100001), which leaves 0001 over, hence
  // symbol 104 at offset 1.
  const std::map<std::string, std::string> expected = {
      {"Zm9!", "Invalid symbol 33, offset 3."},
      {"Zm9v\xc3\xa9" "A==", "Invalid symbol 195, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
      {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
      {"Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm9v====", "Invalid symbol 61, offset 4."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm8=Zm9v", "Invalid symbol 61, offset 3."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"//==", "Invalid last symbol 47, offset 1."},
  };
  const auto vectors = load_vectors();
  for (const auto& vector : vectors["invalid"]) {
    const auto input = vector["input"].get<std::string>();
    const auto found = expected.find(input);
    // A text added to the data file without an entry above stops the test here, before
    // `found->second` would dereference the end iterator.
    ASSERT_NE(found, expected.end()) << "no expected message for " << input;
    EXPECT_EQ(error_of(input), found->second) << input << " (" << vector["reason"] << ")";
  }
}

TEST(Base64Errors, StrayCharactersAreNamedWhereverTheyAre) {
  // 76 characters are 19 groups of four, so a fault in the text appended to the line is reported
  // at 76 plus its own position: the 'h' of "Zh==" is at 77.
  const std::string line(76, 'A');  // a whole number of groups
  const std::pair<std::string, std::string> cases[] = {
      // A foreign character is reported before any padding fault, so a line break or
      // a space always reads as such.
      {"Zg==\n\n", "Invalid symbol 10, offset 4."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {" Zm9vYg==\n", "Invalid symbol 32, offset 0."},
      {"Zm9vYg= ", "Invalid symbol 32, offset 7."},
      {"\n", "Invalid symbol 10, offset 0."},
      {line + "\n" + line, "Invalid symbol 10, offset 76."},
      {line + "\r\n", "Invalid symbol 13, offset 76."},
      {line + "Zg=\t", "Invalid symbol 9, offset 79."},
      {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      {"Zm9v\xff", "Invalid symbol 255, offset 4."},
      // Padding faults deep in a long text.
      {line + "Zg==" + line, "Invalid symbol 61, offset 78."},
      {line + "Zm9vY", "Invalid input length: 81"},
      {line + "Zg", "Invalid padding"},
      {line + "Zh==", "Invalid last symbol 104, offset 77."},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(error_of(input), message) << input;
}

TEST(Base64Decode, EmptyTextIsEmpty) {
  auto decoded = base64_decode("");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->empty());
}

// A local encoder for the round trip: every length around the group boundaries and
// every byte value in each position.
std::string encode(const std::vector<std::uint8_t>& bytes) {
  // A group of n bytes gives n + 1 symbols, then '=' up to four. The single byte 0x66 makes the
  // group 0x660000, whose top six-bit parts are 25 and 32, so the text is "Zg==".
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

TEST(Base64Decode, RoundTripsEveryLengthAndByte) {
  // Lengths 1 to 9 end in one, two and three bytes after zero, one and two full groups. The
  // changed byte moves with the value: at length 4, value 10 goes to index 2, the others stay
  // 0x5a.
  for (std::size_t length = 1; length <= 9; ++length) {
    for (unsigned value = 0; value < 256; ++value) {
      std::vector<std::uint8_t> bytes(length, 0x5a);
      bytes[value % length] = static_cast<std::uint8_t>(value);
      const std::string text = encode(bytes);
      auto decoded = base64_decode(text);
      ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, bytes) << text;
    }
  }
}

}  // namespace
}  // namespace quolta::common
