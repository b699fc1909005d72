#include "url_host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "percent_encode.h"

namespace quolta::common::detail {

namespace {

constexpr const char* invalid_domain_character = "invalid domain character";
constexpr const char* invalid_ipv4 = "invalid IPv4 address";
constexpr const char* invalid_ipv6 = "invalid IPv6 address";
constexpr const char* invalid_idn = "invalid international domain name";

// UTS #46 non-transitional processing: "ß" stays "ß" (xn--zca) instead of becoming "ss".
// No STD3 rules: the URL parser checks its own set of forbidden code points afterwards.
constexpr int idna_flags = IDN2_NONTRANSITIONAL;

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// ---- Domains -------------------------------------------------------------------

// libidn2's lookup conversion of a whole domain (mapping, checks, Punycode).
int idn2_convert(std::string_view domain, std::string& out) {
  const std::string terminated(domain);
  std::uint8_t* result = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(terminated.c_str()), &result, idna_flags);
  if (rc == IDN2_OK) out.assign(reinterpret_cast<const char*>(result));
  idn2_free(result);
  return rc;
}

// The four code points that UTS #46 maps to the label separator ".".
constexpr std::array<std::string_view, 4> full_stops = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};

// Converts label by label, passing plain ASCII labels through lower-cased. libidn2
// applies IDNA2008's hyphen rules and DNS length limits to the whole domain, which
// the URL Standard turns off; ASCII labels need no IDNA processing at all, so only
// the labels that carry other characters (or claim to be Punycode) go to libidn2.
int idn2_convert_by_label(std::string_view domain, std::string& out) {
  out.clear();
  for (;;) {
    std::size_t stop = std::string_view::npos;
    std::size_t stop_length = 0;
    for (std::string_view full_stop : full_stops) {
      const std::size_t at = domain.find(full_stop);
      if (at < stop) {
        stop = at;
        stop_length = full_stop.size();
      }
    }
    const std::string_view label = domain.substr(0, stop);
    if (is_ascii(label) && !starts_with_xn_prefix(label)) {
      out += ascii_lowercase(label);
    } else {
      std::string converted;
      const int rc = idn2_convert(label, converted);
      if (rc != IDN2_OK) return rc;
      out += converted;
    }
    if (stop == std::string_view::npos) return IDN2_OK;
    out += '.';
    domain.remove_prefix(stop + stop_length);
  }
}

// The URL Standard's "domain to ASCII" with beStrict false. A domain of ASCII
// characters only is just lower-cased (the standard asks no Punycode validation of
// it); any other goes through UTS #46 ToASCII.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    result = ascii_lowercase(domain);
  } else {
    // libidn2 reads a C string: a NUL would cut the domain short unseen.
    if (domain.find('\0') != std::string_view::npos) return fail(invalid_domain_character);
    int rc = idn2_convert(domain, result);
    if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
        rc == IDN2_TOO_BIG_DOMAIN) {
      rc = idn2_convert_by_label(domain, result);
    }
    if (rc != IDN2_OK) return fail(invalid_idn);
  }
  if (result.empty()) return fail(invalid_idn);
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail(invalid_domain_character);
  }
  return result;
}

// ---- IPv4 ----------------------------------------------------------------------

// Values above 2^32 are all equally out of range; saturating there avoids overflow.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 32;

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal
// with 0x. nullopt when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, ipv4_number_cap);
  }
  return value;
}

// Whether the domain's last label is a number, which makes it an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

[[nodiscard]] Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(invalid_ipv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return fail(invalid_ipv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(invalid_ipv4);
  }
  // The last number fills all the bytes the others left: 256^(5 - count).
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(invalid_ipv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

[[nodiscard]] Result<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail(invalid_ipv6);
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return fail(invalid_ipv6);
    if (at(pointer) == ':') {
      if (compress) return fail(invalid_ipv6);
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
      const char c = ascii_lower(static_cast<char>(at(pointer)));
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail(invalid_ipv6);
      pointer -= length;
      if (piece_index > 6) return fail(invalid_ipv6);
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail(invalid_ipv6);
          }
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) return fail(invalid_ipv6);
        while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail(invalid_ipv6);
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail(invalid_ipv6);
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail(invalid_ipv6);
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return fail(invalid_ipv6);
    } else if (at(pointer) != -1) {
      return fail(invalid_ipv6);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Move the pieces after "::" to the end; the gap holds zeros.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail(invalid_ipv6);
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char hex_lower[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += hex_lower[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Opaque hosts --------------------------------------------------------------

[[nodiscard]] Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return fail(invalid_domain_character);
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(invalid_ipv6);
    const Result<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialise_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  const std::string domain = percent_decode(input);
  // Bytes that are not UTF-8 decode to U+FFFD, which no domain may contain.
  if (!is_valid_utf8(domain)) return fail(invalid_idn);
  Result<std::string> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) {
    const Result<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return serialise_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace quolta::common::detail
