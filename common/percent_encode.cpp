/*
 * Encodes and decodes percent escapes and checks UTF-8 one sequence at a time. Encoding asks one
 * predicate about each byte, and the larger sets call that predicate again for the smaller set
 * they build on. Scrubbing and validation share a single sequence scanner whose signed result says
 * both whether the bytes are well formed and how far to advance. No state is kept between calls.
 */
#include "percent_encode.h"

namespace quolta::common::detail {

namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// No set contains '%', so an escape already in the input, such as %20, passes through and is not
// encoded twice. A change to query also reaches special_query, path and userinfo through the
// recursion.
bool needs_encoding(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    case EncodeSet::query:
      return byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>';
    case EncodeSet::special_query:
      return needs_encoding(byte, EncodeSet::query) || byte == '\'';
    case EncodeSet::path:
      return needs_encoding(byte, EncodeSet::query) || byte == '?' || byte == '^' || byte == '`' ||
             byte == '{' || byte == '}';
    case EncodeSet::userinfo:
      return needs_encoding(byte, EncodeSet::path) || byte == '/' || byte == ':' || byte == ';' ||
             byte == '=' || byte == '@' || (byte >= '[' && byte <= ']') || byte == '|';
  }
  return true;
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) {
    // Plain char may be signed; as unsigned, 0xC3 gives the table indexes 12 and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, set)) {
      out += '%';
      out += hex_upper[byte >> 4];
      out += hex_upper[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The bound keeps both digit reads inside the input, so "%41%4" becomes "A%4". Decoded output
    // is not scanned again: "%2541" yields "%41".
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length of
// its maximal ill-formed subpart as a negative number (at least one byte).
int utf8_sequence(std::string_view s) {
  const auto first = static_cast<unsigned char>(s[0]);
  if (first < 0x80) return 1;
  int needed = 0;
  // These bounds apply to the second byte only. The special cases below narrow them to shut out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    needed = 1;
  } else if (first >= 0xE0 && first <= 0xEF) {
    needed = 2;
    if (first == 0xE0) lower = 0xA0;
    if (first == 0xED) upper = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    needed = 3;
    if (first == 0xF0) lower = 0x90;
    if (first == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  for (int seen = 1; seen <= needed; ++seen) {
    if (static_cast<std::size_t>(seen) >= s.size()) return -seen;
    const auto byte = static_cast<unsigned char>(s[seen]);
    // The offending byte is not counted, so it is read afresh: E2 82 41 gives -2, then 41 stands
    // as its own character.
    if (byte < lower || byte > upper) return -seen;
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

std::string scrub_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  while (!input.empty()) {
    const int length = utf8_sequence(input);
    if (length > 0) {
      out.append(input.substr(0, length));
      input.remove_prefix(length);
    } else {
      out += "\xEF\xBF\xBD";
      input.remove_prefix(-length);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view input) {
  while (!input.empty()) {
    const int length = utf8_sequence(input);
    if (length < 0) return false;
    input.remove_prefix(length);
  }
  return true;
}

}  // namespace quolta::common::detail
