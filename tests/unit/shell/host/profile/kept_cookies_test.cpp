// The client's copy of the persistent cookies: what goes back into the engine's store after
// a crash, what a deletion does, and how the copy's file is replaced.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kept_cookies.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

// A fixed time keeps the results independent of the clock. Cookies made by the helper below expire
// a day later unless a test says otherwise.
constexpr std::int64_t now = 1800000000;

// Domain and path are the same for all, so within these tests the name alone tells one cookie from
// another.
StoredCookie cookie(const std::string& name, const std::string& value, std::int64_t expires = now + 86400) {
  return {.domain = "app.quolta.app", .path = "/", .name = name, .value = value, .expires = expires};
}

// The order is kept, so the comparisons below also check the order in which cookies come out.
std::vector<std::string> names_and_values(const std::vector<StoredCookie>& cookies) {
  std::vector<std::string> found;
  for (const auto& c : cookies) found.push_back(c.name + "=" + c.value);
  return found;
}

using Names = std::vector<std::string>;

TEST(CookiesAtStart, PutsBackWhatTheEngineFileLost) {
  // The expired "old" cookie is in the copy for every case and in no expected list: it is neither
  // put back nor carried on.
  const std::vector<StoredCookie> kept{cookie("a", "1"), cookie("b", "1"), cookie("old", "1", now - 1)};
  const struct {
    const char* what;
    std::vector<StoredCookie> engine_file;
    Names engine;
    bool changed;
  } cases[] = {
      {"the file is whole", {cookie("a", "1"), cookie("b", "1")}, {"a=1", "b=1"}, false},
      {"the file was left empty", {}, {"a=1", "b=1"}, true},
      {"the file was cut short", {cookie("a", "1")}, {"a=1", "b=1"}, true},
      {"the file has a newer value", {cookie("a", "2"), cookie("b", "1")}, {"a=2", "b=1"}, false},
      {"the file has a cookie set after the copy", {cookie("a", "1"), cookie("b", "1"), cookie("c", "1")},
       {"a=1", "b=1", "c=1"}, false},
      {"the file has an expired cookie", {cookie("a", "1"), cookie("b", "1"), cookie("d", "1", now)},
       {"a=1", "b=1"}, false},
      {"the file repeats a cookie: the last line wins", {cookie("a", "0"), cookie("b", "1"), cookie("a", "1")},
       {"a=1", "b=1"}, false},
  };
  // The change flag is set only if the copy supplies a cookie that the file lacks. A file with
  // just a=1 gains b=1 and counts as changed, while a newer value, an extra cookie or an expired
  // one in the file leaves the flag false. An expiry equal to the current time already counts as
  // expired.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = cookies_at_start(c.engine_file, kept, now);
    EXPECT_EQ(names_and_values(start.engine), c.engine);
    EXPECT_EQ(start.engine_changed, c.changed);
    // The copy to be kept from now on holds the same cookies as the engine's store.
    EXPECT_EQ(names_and_values(start.kept), c.engine);
  }
}

// With no copy to compare against, nothing can be missing from the file, so its cookies simply
// become the first copy.
TEST(CookiesAtStart, CarriesOverAFileWithoutACopy) {
  const auto start = cookies_at_start({cookie("a", "1")}, {}, now);
  EXPECT_FALSE(start.engine_changed);
  EXPECT_EQ(names_and_values(start.kept), Names{"a=1"});
}

// The third argument decides what a cookie missing from the store means: false reads it as a
// deletion, true as a loss. The lists are the same in both calls, so only that argument makes the
// difference.
TEST(ReconcileWithStore, ADeletionSeenIsKeptAndALossIsGivenBack) {
  const std::vector<StoredCookie> kept{cookie("session", "s"), cookie("churn", "1"), cookie("pref", "x")};
  const std::vector<StoredCookie> store{cookie("churn", "2"), cookie("pref", "x"), cookie("gone", "1", now)};

  // The store ran on since the last look: "session" was deleted (a sign-out).
  const auto watched = reconcile_with_store(store, kept, false, now);
  // The store's value wins for "churn", and "gone" is dropped because it expires at this very
  // moment.
  EXPECT_EQ(names_and_values(watched.kept), (Names{"churn=2", "pref=x"}));
  EXPECT_TRUE(watched.lost.empty());

  // The store was rebuilt from its file: "session" was lost, and goes back.
  const auto reloaded = reconcile_with_store(store, kept, true, now);
  // The recovered cookie comes after those of the store, and the list of losses names it alone.
  EXPECT_EQ(names_and_values(reloaded.kept), (Names{"churn=2", "pref=x", "session=s"}));
  EXPECT_EQ(names_and_values(reloaded.lost), Names{"session=s"});

  // An expired cookie of the copy is never given back.
  const auto expired = reconcile_with_store({}, {cookie("old", "1", now - 5)}, true, now);
  EXPECT_TRUE(expired.lost.empty());
  EXPECT_TRUE(expired.kept.empty());
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFileDurably, ReplacesTheFileWholeWithMode0600) {
  quolta::testing::TempDir dir;
  const auto file = dir / "kept-cookies";
  {
    // The inner block closes this stream, so the old content is in the file before it is replaced.
    // It is longer than the new text, so any leftover tail would show.
    std::ofstream old(file);
    old << "old content that is longer than the new one\n";
  }
  ::chmod(file.c_str(), 0644);
  // The file was just given mode 0644, so the 0600 checked below can't be inherited from the old
  // file.
  ASSERT_TRUE(replace_file_durably(file, "new\n"));
  EXPECT_EQ(read_all(file), "new\n");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Counting the directory's entries gives 1 only if the replaced file is all that remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
      << "a temporary file was left behind";

  // The parent directory doesn't exist, so the write has to fail, and it must report an error with
  // some text.
  const auto failed = replace_file_durably(dir / "missing" / "kept-cookies", "x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
}

}  // namespace
}  // namespace quolta::shell
