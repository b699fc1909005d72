// The cookies.txt lines the engine's text store reads: written and read back unchanged,
// and a damaged file gives the lines that can still be read.
#include <gtest/gtest.h>

#include "cookie_text.h"

namespace quolta::shell {
namespace {

// The two cookies differ in every field, so a swapped or dropped column would show. This one has
// an equals sign in its value, which must not be taken for a separator.
const StoredCookie domain_cookie{.domain = ".quolta.app", .path = "/", .name = "auth_session", .value = "t0k=n",
                                 .expires = 1900000000, .secure = true, .http_only = true, .same_site = "Lax"};
// The empty value is written as two tabs in a row, and the reader must still count it as a column.
const StoredCookie host_cookie{.domain = "app.quolta.app", .path = "/app", .name = "theme", .value = "",
                               .expires = 1900000001, .secure = false, .http_only = false, .same_site = "None"};

TEST(CookieText, WritesTheEngineLayoutAndReadsItBack) {
  const std::string text = cookie_text({domain_cookie, host_cookie});
  // The second column is TRUE for the domain with a leading dot and FALSE for the plain host. The
  // HTTP-only flag has no column and is a prefix of the domain, so a reader can't skip every line
  // that begins with "#".
  EXPECT_EQ(text,
            "#HttpOnly_.quolta.app\tTRUE\t/\tTRUE\t1900000000\tauth_session\tt0k=n\tLax\n"
            "app.quolta.app\tFALSE\t/app\tFALSE\t1900000001\ttheme\t\tNone\n");
  EXPECT_EQ(parse_cookie_text(text), (std::vector<StoredCookie>{domain_cookie, host_cookie}));
}

TEST(CookieText, ADamagedFileGivesTheLinesThatCanBeRead) {
  const std::string good = "app.quolta.app\tFALSE\t/app\tFALSE\t1900000001\ttheme\t\tNone\n";
  const struct {
    const char* what;
    std::string line;
  } damaged[] = {
      {"a comment", "# Netscape HTTP Cookie File\n"},
      {"six columns", ".quolta.app\tTRUE\t/\tTRUE\t1900000000\tname\n"},
      {"an expiry that is not a number", ".quolta.app\tTRUE\t/\tTRUE\tsoon\tname\tvalue\n"},
      {"an expiry with trailing text", ".quolta.app\tTRUE\t/\tTRUE\t19x\tname\tvalue\n"},
      {"no expiry", ".quolta.app\tTRUE\t/\tTRUE\t0\tname\tvalue\n"},
      {"no domain", "\tTRUE\t/\tTRUE\t1900000000\tname\tvalue\n"},
      {"no name", ".quolta.app\tTRUE\t/\tTRUE\t1900000000\t\tvalue\n"},
      {"binary garbage", std::string("\0\x01\xff\xfe garbage\n", 13)},
  };
  // Each damaged line stands between two good ones. Getting exactly two cookies back proves that
  // the line was dropped and that reading went on after it. The binary line is built with its
  // length, 13, because it begins with a null byte that would otherwise end the string.
  for (const auto& bad : damaged) {
    SCOPED_TRACE(bad.what);
    EXPECT_EQ(parse_cookie_text(good + bad.line + good), (std::vector<StoredCookie>{host_cookie, host_cookie}));
  }
  // A kill during a rewrite leaves the last line cut short.
  EXPECT_EQ(parse_cookie_text(good + ".quolta.app\tTRUE\t/\tTR"), std::vector<StoredCookie>{host_cookie});
  // This line already has its seven columns, and only the missing line feed tells that the value
  // was cut. Accepting it would give back a cookie with half a value.
  EXPECT_EQ(parse_cookie_text(good + ".quolta.app\tTRUE\t/\tTRUE\t1900000000\tsession\tcut-in-the-mid"),
            std::vector<StoredCookie>{host_cookie});
  // Without the SameSite column (an older writer), and with Windows line ends.
  const auto old = parse_cookie_text(".quolta.app\tTRUE\t/\tFALSE\t1900000000\tn\tv\r\n");
  ASSERT_EQ(old.size(), 1u);
  // The carriage return belongs to the line end and must not become part of the value.
  EXPECT_EQ(old[0].value, "v");
  EXPECT_EQ(old[0].same_site, "");
  // An empty SameSite leaves out the column together with its tab, so an old line is written back
  // in its seven-column form.
  EXPECT_EQ(cookie_text(old), ".quolta.app\tTRUE\t/\tFALSE\t1900000000\tn\tv\n");
}

TEST(CookieText, LeavesOutWhatTheLayoutCannotCarry) {
  auto tab = host_cookie;
  tab.value = "a\tb";
  auto newline = host_cookie;
  newline.name = "a\nb";
  auto session = host_cookie;
  session.expires = 0;
  auto nameless = host_cookie;
  nameless.name = "";
  // A tab would add a column and a line feed would split the line, while a zero expiry or an empty
  // name gives a line that the reader rejects. Such cookies are dropped one by one, and the good
  // cookie after them is still written.
  EXPECT_EQ(cookie_text({tab, newline, session, nameless, domain_cookie}), cookie_text({domain_cookie}));
}

}  // namespace
}  // namespace quolta::shell
