/*
 * Checks parse_rfc3339 with two tables: times that must give an exact count of Unix seconds, and
 * texts that must fail with an exact message. The messages name the part that was expected and,
 * for a wrong character, its zero-based byte offset, so the tables also fix the order in which the
 * parser looks at its input. Each row is parsed on its own and shares no state with the others.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace quolta::common {
namespace {

TEST(Rfc3339, ValidTimesGiveUnixSeconds) {
  // The offset is subtracted to reach UTC: 16:39:57-08:00 is 00:39:57 on the next day. Fractions
  // are dropped towards the earlier second, also before 1970: 12:00:27.87+00:20 is 11:40:27.87
  // UTC, about -1041337172.13, and gives -1041337173. The rows for the years 0000 and 9999 do not
  // fit 32 bits, and the offset -23:59 carries the last one past the end of year 9999 in UTC.
  const std::pair<const char*, std::int64_t> cases[] = {
      // The examples of RFC 3339 section 5.8.
      {"1985-04-12T23:20:50.52Z", 482196050},
      {"1996-12-19T16:39:57-08:00", 851042397},
      {"1990-12-31T23:59:60Z", 662687999},  // leap second: counts as the second before
      {"1990-12-31T15:59:60-08:00", 662687999},
      {"1937-01-01T12:00:27.87+00:20", -1041337173},
      // Epoch and the ends of the four-digit years.
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"1970-01-01T00:00:00-00:00", 0},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"9999-12-31T23:59:59-23:59", 253402300799 + 23 * 3600 + 59 * 60},
      // Leap days.
      {"2000-02-29T12:00:00Z", 951825600},
      {"2024-02-29T05:30:00+05:30", 1709164800},
      // Lower-case letters, a space between date and time, long fractions.
      {"2000-02-29t12:00:00z", 951825600},
      {"2000-02-29 12:00:00Z", 951825600},
      {"2000-02-29T12:00:00.123456789123Z", 951825600},
      {"2000-02-29T12:00:00.9+00:00", 951825600},
  };
  for (const auto& [text, seconds] : cases) {
    auto parsed = parse_rfc3339(text);
    // The streamed message is evaluated only when the assertion fails, which is exactly when there
    // is an error to read; the assertion also has to come before `*parsed` below.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, seconds) << text;
  }
}

TEST(Rfc3339, InvalidTimesSayWhatIsWrong) {
  // Input that stops early gets "premature end of input" without an offset; a wrong character gets
  // its position, as in "+0100", where the sign is at 19 and the '0' found instead of ':' is at
  // 22. A byte outside ASCII is shown as a hex byte and a tab as U+0009, so the message stays
  // printable. The upper limit for the day follows month and year: 1900 is divisible by 100 but
  // not by 400, so its February ends at 28, while that of 2024 ends at 29.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input, expected a digit of the year"},
      {"2024", "premature end of input, expected '-' before the month"},
      {"2024-01-01", "premature end of input, expected 'T' between date and time"},
      {"2024-01-01T00:00", "premature end of input, expected ':' before the second"},
      {"2024-01-01T00:00:00", "premature end of input, expected the time zone offset ('Z', '+hh:mm' or '-hh:mm')"},
      {"2024-01-01T00:00:00.", "premature end of input, expected a digit of the fractional seconds"},
      {"2024-01-01T00:00:00+01", "premature end of input, expected ':' before the offset minutes"},
      {"24-01-01T00:00:00Z", "invalid character '-' at offset 2, expected a digit of the year"},
      {"2024-1-01T00:00:00Z", "invalid character '-' at offset 6, expected a digit of the month"},
      {"2024/01/01T00:00:00Z", "invalid character '/' at offset 4, expected '-' before the month"},
      {"2024-01-01T00.00:00Z", "invalid character '.' at offset 13, expected ':' before the minute"},
      {"2024-01-01T00:00:00.Z", "invalid character 'Z' at offset 20, expected a digit of the fractional seconds"},
      {"2024-01-01T00:00:00,5Z",
       "invalid character ',' at offset 19, expected the time zone offset ('Z', '+hh:mm' or '-hh:mm')"},
      {"2024-01-01T00:00:00UTC",
       "invalid character 'U' at offset 19, expected the time zone offset ('Z', '+hh:mm' or '-hh:mm')"},
      {"2024-01-01T00:00:00+0100", "invalid character '0' at offset 22, expected ':' before the offset minutes"},
      {"2024-01-01T00:00:00+1:00", "invalid character ':' at offset 21, expected a digit of the offset hours"},
      {"\xef\xbc\x92" "024-01-01T00:00:00Z", "invalid character byte 0xEF at offset 0, expected a digit of the year"},
      {"2024-01-01X00:00:00Z", "invalid separator 'X' at offset 10 between date and time, expected 'T'"},
      {"2024-01-01\t00:00:00Z", "invalid separator U+0009 at offset 10 between date and time, expected 'T'"},
      {"2024-01-01T00:00:00Z ", "trailing input at offset 20"},
      {"2024-01-01T00:00:00ZZ", "trailing input at offset 20"},
      {"2024-01-01T00:00:00+00:00:00", "trailing input at offset 25"},
      {"2024-00-10T00:00:00Z", "input is out of range: month 00 (01 to 12)"},
      {"2024-13-10T00:00:00Z", "input is out of range: month 13 (01 to 12)"},
      {"2024-01-00T00:00:00Z", "input is out of range: day 00 in 2024-01 (01 to 31)"},
      {"2024-04-31T00:00:00Z", "input is out of range: day 31 in 2024-04 (01 to 30)"},
      {"2023-02-29T00:00:00Z", "input is out of range: day 29 in 2023-02 (01 to 28)"},
      {"1900-02-29T00:00:00Z", "input is out of range: day 29 in 1900-02 (01 to 28)"},
      {"2024-02-30T00:00:00Z", "input is out of range: day 30 in 2024-02 (01 to 29)"},
      {"2024-01-01T24:00:00Z", "input is out of range: hour 24 (00 to 23)"},
      {"2024-01-01T00:60:00Z", "input is out of range: minute 60 (00 to 59)"},
      {"2024-01-01T00:00:61Z", "input is out of range: second 61 (00 to 60)"},
      {"2024-01-01T00:00:00+24:00", "input is out of range: offset hours 24 (00 to 23)"},
      {"2024-01-01T00:00:00-05:60", "input is out of range: offset minutes 60 (00 to 59)"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_rfc3339(text);
    // `*parsed` is read only when the assertion fails, that is when a value exists. Stopping here
    // keeps error() below from being called on a successful result.
    ASSERT_FALSE(parsed) << text << " gave " << *parsed;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

}  // namespace
}  // namespace quolta::common
