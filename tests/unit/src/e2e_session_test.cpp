/*
 * Checks how a token and an origin are cleaned and how the token becomes a login cookie in two
 * forms: a cookie object for the native side and a script that sets the cookie from the page and
 * then moves to the target. The script is compared as text and also run in a JavaScript engine
 * with a fake document and location. The last test covers how a page URL, or the failure to read
 * one, is classed as an auth page.
 */
#include "e2e_session.h"

#include <gtest/gtest.h>

#include "js_engine.h"

#include <optional>
#include <string>

namespace quolta::e2e_session {
namespace {

using common::Url;

// Only the ends are trimmed, so the space inside "tok en" stays, and quotes and backslashes are
// left for the script step to escape.
TEST(E2eSessionToken, TrimsWhiteSpaceAndIgnoresBlankValues) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\u3000\u00a0", std::nullopt},  // ideographic and no-break space
      {"abc", "abc"},
      {"  abc \n", "abc"},
      {"\u2003tok en\u00a0", "tok en"},
      {"a\"b\\c", "a\"b\\c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_from(c.raw), c.token) << (c.raw ? *c.raw : "<unset>");
  }
}

// The order matters: " /// " is trimmed to "///", loses its slashes, and the empty rest then
// selects the default.
TEST(E2eSessionOrigin, TrimsWhiteSpaceThenTrailingSlashesAndFallsBackToDefault) {
  struct Case {
    std::optional<std::string> raw;
    std::string origin;
  };
  const Case cases[] = {
      {std::nullopt, "https://app.quolta.app"},
      {"", "https://app.quolta.app"},
      {" \t ", "https://app.quolta.app"},
      {"/", "https://app.quolta.app"},
      {" /// ", "https://app.quolta.app"},
      {"https://staging.example.test", "https://staging.example.test"},
      {"https://staging.example.test///", "https://staging.example.test"},
      {"  https://staging.example.test/ \n", "https://staging.example.test"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_from(c.raw), c.origin) << (c.raw ? *c.raw : "<unset>");
  }
  // Both slashes go before the path is added; otherwise the target would contain a run of slashes
  // ahead of app.
  EXPECT_EQ(target_from(origin_from("https://app.quolta.app//")), "https://app.quolta.app/app");
}

TEST(E2eSessionCookie, IsASecureHttpOnlyLaxSessionCookieForTheServiceDomain) {
  shell::Cookie cookie = session_cookie("tok\"en\\1");
  EXPECT_EQ(cookie.name, "auth_session");
  EXPECT_EQ(cookie.value, "tok\"en\\1");
  EXPECT_EQ(cookie.domain, ".quolta.app");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_EQ(cookie.secure, true);
  EXPECT_EQ(cookie.http_only, true);
  EXPECT_EQ(cookie.same_site, shell::SameSite::lax);
  // With neither an expiry date nor a maximum age, the cookie lasts for the browser session.
  EXPECT_FALSE(cookie.expires.has_value());
  EXPECT_FALSE(cookie.max_age_seconds.has_value());
}

// The page form carries no httponly attribute, since browsers do not let a script set such a
// cookie; the native form above does have it. Escaping applies to the token and the target alike.
TEST(E2eSessionPageCookie, EmbedsTokenAndTargetAsScriptStringLiterals) {
  struct Case {
    std::string token;
    std::string target;
    std::string script;
  };
  const Case cases[] = {
      {"abc", "https://app.quolta.app/app",
       R"(document.cookie = "auth_session=abc; domain=.quolta.app; path=/; secure; samesite=lax"; )"
       R"(location.replace("https://app.quolta.app/app");)"},
      {R"(tok"en\1)", "https://app.quolta.app/app",
       R"(document.cookie = "auth_session=tok\"en\\1; domain=.quolta.app; path=/; secure; samesite=lax"; )"
       R"(location.replace("https://app.quolta.app/app");)"},
      {"a\tb", "https://x.test/\"q\"/app",
       R"(document.cookie = "auth_session=a\tb; domain=.quolta.app; path=/; secure; samesite=lax"; )"
       R"(location.replace("https://x.test/\"q\"/app");)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_cookie_script(c.token, c.target), c.script) << c.token;
  }
  EXPECT_EQ(page_cookie_text("t"), "auth_session=t; domain=.quolta.app; path=/; secure; samesite=lax");
}

TEST(E2eSessionPageCookie, ScriptWritesTheCookieAndReplacesThePageWithTextsUnchanged) {
  const std::string tokens[] = {
      "abc", R"(tok"en\1)", "a\tb\r\nc", "e\u0301 \u2028\u2029 ✓ 😀", R"("); stolen = 1; (")",
  };
  for (const auto& token : tokens) {
    testing::JsEngine engine;
    // The setter records each text as written instead of parsing it as a browser would, so the
    // comparison below sees the full cookie string.
    engine.evaluate(R"(
      var cookies = [], replaced = [];
      var document = { set cookie(text) { cookies.push(text); }, get cookie() { return ''; } };
      var location = { replace: function (url) { replaced.push(url); } };)");
    const std::string target = "https://app.quolta.app/app";
    // The counting expression is appended to the script, so its value is the result: "1:1" means
    // one cookie write and one page change.
    EXPECT_EQ(engine.evaluate(page_cookie_script(token, target) + " cookies.length + ':' + replaced.length"),
              "1:1")
        << token;
    EXPECT_EQ(engine.evaluate("cookies[0]"), page_cookie_text(token));
    EXPECT_EQ(engine.evaluate("replaced[0]"), target);
    EXPECT_EQ(engine.evaluate("typeof stolen"), "undefined");
  }
}

// A plain prefix test on the path, so /authorize counts too, while auth deeper in the path or in
// the fragment does not.
TEST(E2eSessionUrl, AuthPagesArePathsStartingWithAuthOrUnreadableUrls) {
  struct Case {
    std::string url;
    bool auth_page;
  };
  const Case cases[] = {
      {"https://app.quolta.app/auth", true},
      {"https://app.quolta.app/auth/login?next=/app", true},
      {"https://app.quolta.app/authorize", true},
      {"https://app.quolta.app/app", false},
      {"https://app.quolta.app/", false},
      {"https://app.quolta.app/app/auth", false},
      {"https://app.quolta.app/app#/auth", false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_auth_page(url), c.auth_page) << c.url;
    EXPECT_EQ(url_text(url), url->href());
  }

  // A URL that could not be read counts as an auth page, and its error text is shown in place of
  // an address.
  common::Result<Url> unreadable = common::fail("invalid url: relative URL without a base");
  EXPECT_TRUE(is_auth_page(unreadable));
  EXPECT_EQ(url_text(unreadable), "<url error: invalid url: relative URL without a base>");
}

}  // namespace
}  // namespace quolta::e2e_session
