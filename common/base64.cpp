#include "common/base64.h"

#include <array>
#include <fmt/format.h>

namespace quolta::common {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
// Table values: 0–63 for symbols, and two markers with the high bits set, so that one
// OR over a group tells whether all four are symbols.
constexpr std::uint8_t pad_value = 0x80;
constexpr std::uint8_t foreign = 0xff;

constexpr auto decode_table = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(foreign);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table[static_cast<unsigned char>(pad)] = pad_value;
  return table;
}();

std::uint8_t value_of(char c) { return decode_table[static_cast<unsigned char>(c)]; }

std::unexpected<Error> invalid_symbol(char c, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

std::unexpected<Error> invalid_last_symbol(char c, std::size_t offset) {
  return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

}  // namespace

// The body of whole groups without padding is decoded in one pass. At the first group
// that is not four symbols the text is diagnosed in this order, each check assuming the
// ones before it passed:
//   1. a character outside the alphabet and "=" anywhere from there on (the first one),
//      so that a stray line break or space is reported as such wherever it is;
//   2. "=" anywhere but at the end of the last group, after at least two symbols;
//   3. a single symbol in the last group, which can never form a byte;
//   4. a length that is not a whole number of groups (padding missing or short);
//   5. unused bits of the last symbol that are not zero (a non-canonical encoding).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const std::size_t size = text.size();
  std::vector<std::uint8_t> bytes(size / 4 * 3);
  std::uint8_t* out = bytes.data();

  std::size_t pos = 0;
  for (; pos + 4 <= size; pos += 4, out += 3) {
    const std::uint8_t a = value_of(text[pos]);
    const std::uint8_t b = value_of(text[pos + 1]);
    const std::uint8_t c = value_of(text[pos + 2]);
    const std::uint8_t d = value_of(text[pos + 3]);
    if ((a | b | c | d) & 0xc0) break;
    const std::uint32_t group =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  if (pos == size) return bytes;
  bytes.resize(pos / 4 * 3);  // the last group, if any, is appended below

  // 1. Foreign characters.
  for (std::size_t i = pos; i < size; ++i) {
    if (value_of(text[i]) == foreign) return invalid_symbol(text[i], i);
  }

  // 2. Padding placement. The last group starts at `last`; it holds 1–4 characters.
  const std::size_t remainder = size % 4;
  const std::size_t last = remainder != 0 ? size - remainder : size - 4;
  const std::size_t first_pad = text.find(pad, pos);
  if (first_pad != std::string_view::npos) {
    const bool misplaced = first_pad < last + 2 ||
                           text.find_first_not_of(pad, first_pad) != std::string_view::npos;
    if (misplaced) return invalid_symbol(pad, first_pad);
  }

  // 3. and 4. Lengths. Everything before `last` has been decoded by the loop above.
  const std::size_t symbols = (first_pad == std::string_view::npos ? size : first_pad) - last;
  if (symbols == 1) return fail(fmt::format("Invalid input length: {}", size));
  if (remainder != 0) return fail("Invalid padding");

  // 5. The last group: two symbols make one byte, three make two.
  const std::uint8_t a = value_of(text[last]);
  const std::uint8_t b = value_of(text[last + 1]);
  if (symbols == 2) {
    if (b & 0x0f) return invalid_last_symbol(text[last + 1], last + 1);
    bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    return bytes;
  }
  const std::uint8_t c = value_of(text[last + 2]);
  if (c & 0x03) return invalid_last_symbol(text[last + 2], last + 2);
  bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
  bytes.push_back(static_cast<std::uint8_t>((b << 4) | (c >> 2)));
  return bytes;
}

}  // namespace quolta::common
