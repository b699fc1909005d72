// Where the web engine's data goes: XDG_DATA_HOME when absolute, else the home directory's
// ".local/share", the home taken from HOME or else the password database.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "web_data_dir.h"

namespace quolta::shell {
namespace {

// Gives an empty string both for a user without an entry and for an entry without a home, so the
// caller needs one check. The path is copied into a string because a later lookup may overwrite
// the storage behind the entry.
std::string password_home() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

struct Case {
  const char* what;
  std::optional<std::string> xdg_data_home;  // nullopt: unset
  std::optional<std::string> home;
  std::string expected;  // "<pw>" stands for the password database's home directory
};

TEST(LocalDataDirectory, FollowsXdgDataHomeOnlyWhenItIsAbsolute) {
  const Case cases[] = {
      {"absolute XDG_DATA_HOME", "/srv/data", "/home/someone", "/srv/data"},
      {"relative XDG_DATA_HOME", "relative/data", "/home/someone", "/home/someone/.local/share"},
      {"dot-relative XDG_DATA_HOME", "./data", "/home/someone", "/home/someone/.local/share"},
      {"empty XDG_DATA_HOME", "", "/home/someone", "/home/someone/.local/share"},
      {"unset XDG_DATA_HOME", std::nullopt, "/home/someone", "/home/someone/.local/share"},
      {"no HOME", std::nullopt, std::nullopt, "<pw>/.local/share"},
      {"empty HOME", "relative", "", "<pw>/.local/share"},
  };
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // The values are copied before the first change, because setenv and unsetenv may invalidate what
  // getenv returned. An unset variable is kept as nullopt, distinct from one set to the empty
  // string.
  const std::optional<std::string> xdg_before = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const std::optional<std::string> home_before = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  // Sets the variable, replacing an existing value, or removes it for nullopt. The cases and the
  // restoring at the end both use it.
  const auto apply = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apply("XDG_DATA_HOME", c.xdg_data_home);
    apply("HOME", c.home);
    std::string expected = c.expected;
    if (expected.starts_with("<pw>")) {
      ASSERT_FALSE(password_home().empty()) << "this user has no home in the password database";
      // Drops the four characters of "<pw>": with a home of /home/u, "<pw>/.local/share" becomes
      // /home/u/.local/share.
      expected = password_home() + expected.substr(4);
    }
    const auto found = local_data_directory();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->string(), expected);
  }
  // Restores the process-wide environment, so that later tests see the values from before.
  apply("XDG_DATA_HOME", xdg_before);
  apply("HOME", home_before);
}

}  // namespace
}  // namespace quolta::shell
