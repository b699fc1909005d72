/*
 * Turns a date-time text into Unix seconds with a cursor that moves strictly left to right. Each
 * reading step either consumes its part and advances the cursor or returns an error that names the
 * expected part. Date and time fields are range-checked only once the whole text has the right
 * shape, and then the day count, the time of day and the offset are combined.
 */
#include "common/rfc3339.h"

#include <fmt/format.h>

#include "char_name.h"

namespace quolta::common {
namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table directly.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  const int y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so a negative year is shifted first to round down: year 0 in
  // January gives y = -1 and era -1, not 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  // Days since 1 March: April is month 1 in this count, and (153 * 1 + 2) / 5 = 31, the length of
  // March.
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and day_of_era is
  // 135080; their sum 719468 is cancelled by the constant, leaving day 0.
  return std::int64_t{era} * 146097 + day_of_era - 719468;
}

// Meant for one parse per object: the cursor is never reset, and the text is only viewed, so it
// must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::int64_t> parse() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (auto r = digits(4, "year", year); !r) return std::unexpected(r.error());
    if (auto r = literal('-', "month"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "month", month); !r) return std::unexpected(r.error());
    if (auto r = literal('-', "day"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "day", day); !r) return std::unexpected(r.error());
    if (auto r = date_time_separator(); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "hour", hour); !r) return std::unexpected(r.error());
    if (auto r = literal(':', "minute"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "minute", minute); !r) return std::unexpected(r.error());
    if (auto r = literal(':', "second"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "second", second); !r) return std::unexpected(r.error());
    if (auto r = fraction(); !r) return std::unexpected(r.error());
    auto offset = utc_offset();
    if (!offset) return std::unexpected(offset.error());
    if (pos_ < text_.size()) return fail(fmt::format("trailing input at offset {}", pos_));

    // The month is checked before the day because days_in_month relies on it. A text with both a
    // bad month and trailing input reports the trailing input, as that check comes first.
    if (month < 1 || month > 12) return out_of_range("month {:02} (01 to 12)", month);
    if (day < 1 || day > days_in_month(year, month)) {
      return out_of_range("day {:02} in {:04}-{:02} (01 to {:02})", day, year, month, days_in_month(year, month));
    }
    if (hour > 23) return out_of_range("hour {:02} (00 to 23)", hour);
    if (minute > 59) return out_of_range("minute {:02} (00 to 59)", minute);
    // 60 is a leap second; like POSIX time it counts as the second before it.
    if (second > 60) return out_of_range("second {:02} (00 to 60)", second);
    if (second == 60) second = 59;

    // The offset is east of UTC, so it is subtracted: 16:39:57-08:00 has offset -28800 and lands
    // on 00:39:57 UTC of the next day. The day count is 64-bit, which keeps the product from
    // overflowing an int.
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
  }

 private:
  template <class... Args>
  static std::unexpected<Error> out_of_range(fmt::format_string<Args...> format, Args&&... args) {
    return fail("input is out of range: " + fmt::format(format, std::forward<Args>(args)...));
  }

  std::unexpected<Error> premature_end(const char* expected) const {
    return fail(fmt::format("premature end of input, expected {}", expected));
  }

  // Reads the character at the cursor, so callers must have ruled out the end of input first.
  std::unexpected<Error> invalid_character(const char* expected) const {
    return fail(fmt::format("invalid character {} at offset {}, expected {}", char_name(text_[pos_]), pos_, expected));
  }

  // Takes exactly `count` digits; a shorter field fails at the character that cuts it off, and a
  // longer one fails in the next step. With at most four digits asked for, `value` cannot
  // overflow.
  Result<void> digits(int count, const char* field, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      const std::string expected = fmt::format("a digit of the {}", field);
      if (pos_ >= text_.size()) return premature_end(expected.c_str());
      const char c = text_[pos_];
      if (c < '0' || c > '9') return invalid_character(expected.c_str());
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return {};
  }

  // The separator before a field, e.g. '-' before the month.
  Result<void> literal(char separator, const char* next_field) {
    const std::string expected = fmt::format("'{}' before the {}", separator, next_field);
    if (pos_ >= text_.size()) return premature_end(expected.c_str());
    if (text_[pos_] != separator) return invalid_character(expected.c_str());
    ++pos_;
    return {};
  }

  // "T" or "t"; a space as well, which RFC 3339 allows applications to use for readability.
  Result<void> date_time_separator() {
    if (pos_ >= text_.size()) return premature_end("'T' between date and time");
    const char c = text_[pos_];
    if (c != 'T' && c != 't' && c != ' ') {
      return fail(fmt::format("invalid separator {} at offset {} between date and time, expected 'T'",
                              char_name(c), pos_));
    }
    ++pos_;
    return {};
  }

  // Optional "." and one or more digits; the precision is not kept.
  Result<void> fraction() {
    // No dot means no fraction, which is a success that consumes nothing. Once a dot is there, at
    // least one digit must follow, so "05.Z" fails at the Z.
    if (pos_ >= text_.size() || text_[pos_] != '.') return {};
    ++pos_;
    if (pos_ >= text_.size()) return premature_end("a digit of the fractional seconds");
    if (text_[pos_] < '0' || text_[pos_] > '9') return invalid_character("a digit of the fractional seconds");
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return {};
  }

  // "Z", "z" or "+hh:mm"/"-hh:mm"; returns the offset east of UTC in seconds.
  Result<std::int64_t> utc_offset() {
    if (pos_ >= text_.size()) return premature_end("the time zone offset ('Z', '+hh:mm' or '-hh:mm')");
    const char c = text_[pos_];
    if (c == 'Z' || c == 'z') {
      ++pos_;
      return 0;
    }
    if (c != '+' && c != '-') return invalid_character("the time zone offset ('Z', '+hh:mm' or '-hh:mm')");
    ++pos_;
    int hours = 0, minutes = 0;
    if (auto r = digits(2, "offset hours", hours); !r) return std::unexpected(r.error());
    if (auto r = literal(':', "offset minutes"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, "offset minutes", minutes); !r) return std::unexpected(r.error());
    // These two ranges are checked here, ahead of the date and time ranges in parse, so a bad
    // offset is reported before a bad month.
    if (hours > 23) return out_of_range("offset hours {:02} (00 to 23)", hours);
    if (minutes > 59) return out_of_range("offset minutes {:02} (00 to 59)", minutes);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    // Both "+00:00" and "-00:00" give 0, the same as "Z".
    return c == '+' ? seconds : -seconds;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::int64_t> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

}  // namespace quolta::common
