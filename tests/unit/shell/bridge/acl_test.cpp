/*
 * Checks pattern matching, the test for local pages and the permission check of an invocation, as
 * plain functions with no window or web view. Two helpers build permission entries, and the last
 * test puts them into one table of allowed and denied entries. Each of its cases hands
 * check_invocation a command, the two labels and a page address, and compares whether a value or
 * an error came back. The table is not changed once filled, so the cases do not depend on their
 * order.
 */
#include "acl.h"

#include <gtest/gtest.h>

namespace quolta::shell {
namespace {

// Left out, the web view list is empty, and an empty list lets nothing in: plugin:app|version has
// none and is still refused in the window "second".
PermissionEntry local_entry(std::string command, std::vector<std::string> windows,
                            std::vector<std::string> webviews = {}) {
  return {std::move(command), {PermissionOrigin::Kind::local, ""}, std::move(windows), std::move(webviews)};
}

PermissionEntry remote_entry(std::string command, std::string url_pattern, std::vector<std::string> windows) {
  return {std::move(command), {PermissionOrigin::Kind::remote, std::move(url_pattern)}, std::move(windows), {}};
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The whole text must match: "m*n" fails on "mains" because of the last letter. A "?" takes
  // exactly one character, so "m?in" needs four and "min" has three. The last address fails
  // because ".example.com/" appears nowhere in it.
  const Case cases[] = {
      {"main", "main", true},       {"main", "main2", false},     {"main", "Main", false},
      {"*", "", true},              {"*", "anything", true},      {"ma*", "main", true},
      {"*in", "main", true},        {"m*n", "main", true},        {"m*n", "mains", false},
      {"m?in", "main", true},       {"m?in", "min", false},       {"", "", true},
      {"", "main", false},          {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},
      {"https://*.example.com/*", "https://app.example.com/x", true},
      {"https://*.example.com/*", "https://example.com.evil/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

// The scheme has to open the address, in either letter case. Containing it further on, sharing its
// first letters or using the host localhost is not enough.
TEST(LocalPage, OnlyTheShellsOwnSchemeIsLocal) {
  EXPECT_TRUE(is_local_page("quolta://localhost/index.html"));
  EXPECT_TRUE(is_local_page("QUOLTA://localhost/"));
  EXPECT_FALSE(is_local_page("https://app.quolta.app/app"));
  EXPECT_FALSE(is_local_page("http://localhost/"));
  EXPECT_FALSE(is_local_page("https://quolta://localhost/"));
  EXPECT_FALSE(is_local_page("about:blank"));
  EXPECT_FALSE(is_local_page(""));
  EXPECT_FALSE(is_local_page("quolta-evil://localhost/"));
}

TEST(CheckInvocation, Table) {
  PermissionTable table;
  table.allowed = {
      local_entry("plugin:app|version", {"main"}),
      local_entry("plugin:app|name", {"other*"}, {"side"}),
      remote_entry("plugin:path|join", "https://*.example.com/*", {"main"}),
      local_entry("plugin:window|title", {"*"}),
      remote_entry("plugin:window|title", "*", {"*"}),
  };
  // This entry names no window at all and still refuses the window "main", although two allowed
  // entries for the same command use "*".
  table.denied = {remote_entry("plugin:window|title", "https://bad.example.com/*", {})};

  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // Local entries: local pages in a matching window only.
      {"plugin:app|version", "main", "main", "quolta://localhost/index.html", true},
      {"plugin:app|version", "main", "main", "https://app.quolta.app/app", false},
      {"plugin:app|version", "second", "main", "quolta://localhost/index.html", false},
      // The web view pattern can stand in for the window pattern.
      {"plugin:app|name", "main", "side", "quolta://localhost/", true},
      {"plugin:app|name", "other1", "x", "quolta://localhost/", true},
      {"plugin:app|name", "main", "main", "quolta://localhost/", false},
      // Remote entries: the page's address must fit the pattern, and local pages never do.
      {"plugin:path|join", "main", "main", "https://www.example.com/page", true},
      {"plugin:path|join", "main", "main", "https://example.org/page", false},
      {"plugin:path|join", "main", "main", "quolta://localhost/", false},
      // Denied entries win over any allowed one, whatever the labels.
      {"plugin:window|title", "main", "main", "https://bad.example.com/x", false},
      {"plugin:window|title", "main", "main", "https://good.example.com/x", true},
      {"plugin:window|title", "main", "main", "quolta://localhost/", true},
      // Commands without entries are refused.
      {"plugin:dialog|message", "main", "main", "quolta://localhost/", false},
      // The channel fetch of the transport is exempt.
      {"plugin:bridge|fetch_channel_data", "main", "main", "https://app.quolta.app/", true},
  };
  for (const auto& c : cases) {
    auto result = check_invocation(table, c.command, {c.window, c.webview, c.url});
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " in " << c.window << "/" << c.webview << " at " << c.url;
    // The exact text matters, since pages receive it as the reason of the rejection.
    if (!result) {
      EXPECT_EQ(result.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace quolta::shell
