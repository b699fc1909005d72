/*
 * Parses version texts with a one-pass cursor and orders the results. Parsing reads three numbers,
 * then an optional pre-release list and an optional build list through one shared routine.
 * Comparison goes from the numbers to the pre-release list and, for the updater's order, on to the
 * build list; both lists use the same left-to-right walk with a different rule per identifier.
 * Identifiers stay as text throughout, so their numbers have no size limit.
 */
#include "common/semver.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "char_name.h"

namespace quolta::common {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The hyphen counts as an ordinary identifier character, so "rc-1" is one identifier and "-1" is
// alphanumeric, not a negative number.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // For "1.2.3-rc.1+build.007" this gives 1, 2, 3, the pre-release list {rc, 1} and the build list
  // {build, 007}.
  Result<Version> parse() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version version;
    auto major = number("major version number");
    if (!major) return std::unexpected(major.error());
    version.major = *major;
    if (auto dot = expect_dot("major version number", "minor version number"); !dot) {
      return std::unexpected(dot.error());
    }
    auto minor = number("minor version number");
    if (!minor) return std::unexpected(minor.error());
    version.minor = *minor;
    if (auto dot = expect_dot("minor version number", "patch version number"); !dot) {
      return std::unexpected(dot.error());
    }
    auto patch = number("patch version number");
    if (!patch) return std::unexpected(patch.error());
    version.patch = *patch;

    // After this check the next character can only be '-', '+' or the end, which the two optional
    // parts below rely on when they skip one character unseen.
    if (!at_end() && peek() != '-' && peek() != '+') {
      return fail(fmt::format("unexpected character {} after patch version number", char_name(peek())));
    }
    if (!at_end() && peek() == '-') {
      ++pos_;
      auto identifiers = identifier_list("pre-release identifier", true);
      if (!identifiers) return std::unexpected(identifiers.error());
      version.pre_release = std::move(*identifiers);
    }
    // The pre-release list ends only at the end or at '+'; build metadata runs to the end.
    if (!at_end()) {
      ++pos_;
      auto identifiers = identifier_list("build metadata", false);
      if (!identifiers) return std::unexpected(identifiers.error());
      version.build = std::move(*identifiers);
    }
    return version;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Consumes the whole run of digits and leaves whatever follows to the caller. `what` only serves
  // the error texts.
  Result<std::uint64_t> number(const char* what) {
    if (at_end()) return fail(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_digit(peek())) {
      return fail(fmt::format("unexpected character {} while parsing {}", char_name(peek()), what));
    }
    const std::size_t start = pos_;
    while (!at_end() && is_digit(peek())) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    // A lone "0" is valid; "01" is not.
    if (digits.size() > 1 && digits.front() == '0') {
      return fail(fmt::format("invalid leading zero in {}", what));
    }
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
      // 1844674407370955161, digit 5 still fits and gives the maximum, while digit 6 lowers the
      // limit to 1844674407370955160 and is rejected.
      if (value > (max - digit) / 10) {
        return fail(fmt::format("value of {} exceeds the largest supported number {}", what, max));
      }
      value = value * 10 + digit;
    }
    return value;
  }

  // `after` names the part just read and `next` the one to come: a wrong character is blamed on
  // the first, an early end on the second.
  Result<void> expect_dot(const char* after, const char* next) {
    if (at_end()) return fail(fmt::format("unexpected end of input while parsing {}", next));
    if (peek() != '.') {
      return fail(fmt::format("unexpected character {} after {}", char_name(peek()), after));
    }
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' or the end. Numeric pre-release identifiers
  // must not have leading zeros; build metadata identifiers may.
  Result<std::vector<std::string>> identifier_list(const char* what, bool numeric_without_leading_zero) {
    std::vector<std::string> identifiers;
    // Each round must yield an identifier, so a trailing dot, as in "1.0.0-rc.", comes back here
    // and fails as an empty segment.
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      const std::string_view identifier = text_.substr(start, pos_ - start);
      if (identifier.empty()) {
        if (at_end() || peek() == '.' || peek() == '+') {
          return fail(fmt::format("empty identifier segment in {}", what));
        }
        return fail(fmt::format("unexpected character {} in {}", char_name(peek()), what));
      }
      // Only all-digit identifiers are affected: "01" fails, but "0a" and "0" pass.
      if (numeric_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' &&
          is_numeric(identifier)) {
        return fail(fmt::format("invalid leading zero in {}", what));
      }
      identifiers.emplace_back(identifier);
      if (at_end()) return identifiers;
      if (peek() == '.') {
        ++pos_;
        continue;
      }
      // The flag also tells which list is being read. A '+' ends the pre-release list and is left
      // for parse to skip; inside build metadata, as in "1.0.0+a+b", it is an error.
      if (peek() == '+' && numeric_without_leading_zero) return identifiers;
      return fail(fmt::format("unexpected character {} in {}", char_name(peek()), what));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// string_view::compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
int sign(int value) { return (value > 0) - (value < 0); }

template <class T>
int compare_values(const T& a, const T& b) {
  // Subtracting the values themselves would wrap for unsigned types.
  return (a > b) - (a < b);
}

// Two digit strings without leading zeros, by numeric value; no size limit.
int compare_digits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length,
  // byte order is numeric order. This avoids any conversion that could overflow.
  if (a.size() != b.size()) return compare_values(a.size(), b.size());
  return sign(a.compare(b));
}

std::string_view without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  // Zero in any spelling becomes the empty string, which compare_digits ranks below every other
  // number by its length.
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Pre-release identifiers: numeric below alphanumeric, numbers by value, others by bytes.
int compare_pre_release_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_digits(a, b);
  // Exactly one side is numeric here, and it ranks lower whatever its value: 999 comes before "a".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return sign(a.compare(b));
}

// Build identifiers as pre-release ones, except that numbers may carry leading zeros:
// of two equal values the one written with more zeros ranks higher.
int compare_build_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (const int by_value = compare_digits(without_leading_zeros(a), without_leading_zeros(b))) {
      return by_value;
    }
    // The values are equal, so the lengths differ only by leading zeros: "007" ranks above "7".
    return compare_values(a.size(), b.size());
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return sign(a.compare(b));
}

// Left to right; when all shared identifiers are equal, the longer list ranks higher.
template <class Compare>
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Compare compare) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    // The first unequal pair decides, and later identifiers are not looked at.
    if (const int result = compare(a[i], b[i])) return result;
  }
  // This puts "alpha" below "alpha.1", and an empty list below any other.
  return compare_values(a.size(), b.size());
}

}  // namespace

Result<Version> Version::parse(std::string_view text) { return Parser(text).parse(); }

// For a parsed version this gives back the very text that was parsed, because the numbers had no
// leading zeros and the identifiers were kept as written.
std::string Version::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) text += fmt::format("+{}", fmt::join(build, "."));
  return text;
}

// The result is a view into the caller's text and lives no longer than it. A capital 'V' stays,
// and a text of nothing but 'v' gives an empty view, which parse rejects.
std::string_view strip_leading_v(std::string_view text) {
  const auto first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

int compare_precedence(const Version& a, const Version& b) {
  if (a.major != b.major) return compare_values(a.major, b.major);
  if (a.minor != b.minor) return compare_values(a.minor, b.minor);
  if (a.patch != b.patch) return compare_values(a.patch, b.patch);
  // A version without pre-release ranks above one with it.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  // Both lists are empty or both are filled by now. The case of one empty list had to be settled
  // above, because compare_lists would rank 1.0.0 below 1.0.0-rc.1.
  return compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier);
}

int compare_with_build(const Version& a, const Version& b) {
  if (const int precedence = compare_precedence(a, b)) return precedence;
  // No build metadata is an empty list, which the list order already ranks lowest.
  return compare_lists(a.build, b.build, compare_build_identifier);
}

// Strictly greater, so the same version is never an update, while 1.0.0+2 is one over 1.0.0+1.
bool is_newer(const Version& candidate, const Version& current) {
  return compare_with_build(candidate, current) > 0;
}

// Agrees with compare_with_build returning 0: identifiers are compared as text, so 1.0.0+07 and
// 1.0.0+7 differ in both.
bool is_same(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
         a.pre_release == b.pre_release && a.build == b.build;
}

}  // namespace quolta::common
