// Where the web engine's data goes: XDG_DATA_HOME when absolute, else the home directory's
// ".local/share", the home taken from HOME or else the password database.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "profile/web_data_dir.h"

namespace quolta::shell {
namespace {

// Gives an empty string if the user has no entry or the entry has no directory, which lets the
// caller stop with a clear message.
std::string password_home() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

struct Case {
  const char* what;
  std::optional<std::string> xdg_data_home;  // nullopt: unset
  // An unset variable and one set to the empty string are separate cases here, though both lead to
  // the password database.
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
  // The values are copied before the loop because the pointers from getenv may no longer be valid
  // once setenv or unsetenv has run.
  const std::optional<std::string> xdg_before = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const std::optional<std::string> home_before = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  // Without a value the variable is removed, which differs from setting it to an empty string.
  const auto apply = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };

  // Each case sets or removes both variables, so nothing carries over from the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apply("XDG_DATA_HOME", c.xdg_data_home);
    apply("HOME", c.home);
    std::string expected = c.expected;
    if (expected.starts_with("<pw>")) {
      ASSERT_FALSE(password_home().empty()) << "this user has no home in the password database";
      // The marker is four characters long, so "<pw>/.local/share" becomes the home directory
      // followed by "/.local/share".
      expected = password_home() + expected.substr(4);
    }
    const auto found = local_data_directory();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->string(), expected);
  }
  // The environment belongs to the whole process, so the earlier values go back for the tests that
  // run after this one.
  apply("XDG_DATA_HOME", xdg_before);
  apply("HOME", home_before);
}

// Returns the permission bits without the file type. A path that can't be examined gives 0, which
// fails the comparisons with 0700.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The directory holds the session cookies: only its user may enter it.
TEST(PrepareWebDataDirectory, MakesTheDirectoryPrivateNewOrOld) {
  quolta::testing::TempDir base;
  // Neither "share" nor the directory below it exists yet, so the call has to create both levels.
  const auto fresh = base / "share" / "com.quolta.desktop";
  ASSERT_TRUE(prepare_web_data_directory(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  // Only the owner's bits are compared, since those of group and others may depend on the
  // process's umask.
  EXPECT_EQ(mode_of(base / "share") & 0700, 0700u) << "the parent is an ordinary directory";

  // The first three modes are too open and must lose bits, while 0500 lacks the owner's write bit
  // and must gain it. The mode therefore has to be set outright and not just narrowed.
  for (unsigned before : {0755u, 0777u, 0750u, 0500u}) {
    SCOPED_TRACE(before);
    const auto old = base / "old";
    std::filesystem::create_directory(old);
    // The mode is set explicitly because the umask may take bits away when the directory is
    // created.
    ASSERT_EQ(::chmod(old.c_str(), before), 0);
    ASSERT_TRUE(prepare_web_data_directory(old));
    EXPECT_EQ(mode_of(old), 0700u);
    std::filesystem::remove(old);
  }
}

TEST(PrepareWebDataDirectory, FailsWithTheSystemsWordsWhenItCannotBeMade) {
  quolta::testing::TempDir base;
  // The temporary stream closes at once and leaves an ordinary file, which then stands in the way
  // in two positions: as the target itself, and as the target's parent.
  std::ofstream(base / "file") << "x";
  const auto over_a_file = prepare_web_data_directory(base / "file");
  ASSERT_FALSE(over_a_file);
  // The message has to carry the operating system's own error, recognised by the words "os error".
  EXPECT_NE(over_a_file.error().message.find("os error"), std::string::npos) << over_a_file.error().message;
  const auto below_a_file = prepare_web_data_directory(base / "file" / "com.quolta.desktop");
  ASSERT_FALSE(below_a_file);
  EXPECT_NE(below_a_file.error().message.find("os error"), std::string::npos) << below_a_file.error().message;
}

}  // namespace
}  // namespace quolta::shell
