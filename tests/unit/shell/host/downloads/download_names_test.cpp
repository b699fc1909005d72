// Download file names: what a server or page suggests becomes one visible name inside the
// Downloads folder, and a name already there is never reused.
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_names.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

TEST(SafeFileName, KeepsTheNameInsideTheFolderAndVisible) {
  const struct {
    std::string suggested, safe;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"Übersicht 2024.pdf", "Übersicht 2024.pdf"},
      // Path separators of either kind cannot climb out or into a folder.
      {"../../x", "_.._x"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {"a/b", "a_b"},
      // Hidden names become visible ones.
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {" . .name", "name"},
      // Trailing dots and blanks go; inner ones stay.
      {"name. . ", "name"},
      {"my file.txt", "my file.txt"},
      // Control characters cannot end up in a name.
      {std::string("a\nb\tc\x7f") + "d", "a_b_c_d"},
      // Nothing left: a plain name.
      {"", "download"}, {".", "download"}, {"..", "download"}, {"   ", "download"}, {"/", "_"},
      // Invalid UTF-8 is replaced, not passed on.
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_file_name(c.suggested), c.safe);
  }
}

TEST(SafeFileName, ShortensLongNamesOnACharacterBoundaryKeepingTheExtension) {
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "é";  // two bytes each
  const std::string safe = safe_file_name(long_name + ".csv");
  EXPECT_LE(safe.size() + 5, 255u);  // room for ".part"
  EXPECT_TRUE(safe.ends_with("é.csv")) << safe;
  EXPECT_TRUE(g_utf8_validate(safe.c_str(), -1, nullptr));
}

TEST(UniqueFileName, NumbersBeforeTheExtension) {
  const struct {
    std::string name;
    std::set<std::string> taken;
    std::string unique;
  } cases[] = {
      {"report.csv", {}, "report.csv"},
      {"report.csv", {"report.csv"}, "report (1).csv"},
      {"report.csv", {"report.csv", "report (1).csv"}, "report (2).csv"},
      {"report.csv", {"report.csv", "report (2).csv"}, "report (1).csv"},
      {"README", {"README"}, "README (1)"},
      {"backup.tar.gz", {"backup.tar.gz"}, "backup (1).tar.gz"},
      {"v1.2.zip", {"v1.2.zip"}, "v1.2 (1).zip"},
      {"download", {"download", "download (1)"}, "download (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unique_file_name(c.name, [&](const std::string& n) { return c.taken.contains(n); }), c.unique);
  }
}

TEST(PartialFileName, IsBesideTheFinalName) { EXPECT_EQ(partial_file_name("report.csv"), "report.csv.part"); }

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ClaimDownloadName, SkipsFilesAndPartialFilesAlreadyThere) {
  const struct {
    std::set<std::string> present;
    std::string claimed;
  } cases[] = {
      {{}, "report.csv"},
      {{"report.csv"}, "report (1).csv"},
      // A partial file left by a download still running, or by one that crashed.
      {{"report.csv.part"}, "report (1).csv"},
      {{"report.csv", "report (1).csv.part"}, "report (2).csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.present));
    quolta::testing::TempDir dir;
    for (const std::string& name : c.present) write(dir.path() / name, "there before");
    const auto claimed = claim_download_name(dir.path(), "report.csv");
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(*claimed, c.claimed);
    // Claimed by an empty partial file; what was there is untouched.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / partial_file_name(*claimed)), 0u);
    for (const std::string& name : c.present) EXPECT_EQ(read(dir.path() / name), "there before");
  }
}

// Many downloads of one name choosing at the same moment each get a name of their own.
TEST(ClaimDownloadName, ClaimsAtTheSameMomentNeverShareAName) {
  constexpr int claimers = 8;
  for (int round = 0; round < 20; ++round) {
    quolta::testing::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> claimed;
    std::vector<std::thread> threads;
    for (int i = 0; i < claimers; ++i) {
      threads.emplace_back([&] {
        auto name = claim_download_name(dir.path(), "report.csv");
        std::lock_guard lock(mutex);
        claimed.push_back(name ? *name : "error: " + name.error().message);
      });
    }
    for (std::thread& thread : threads) thread.join();
    const std::set<std::string> distinct(claimed.begin(), claimed.end());
    ASSERT_EQ(distinct.size(), static_cast<std::size_t>(claimers)) << ::testing::PrintToString(claimed);
    for (const std::string& name : distinct) EXPECT_TRUE(name.ends_with(".csv")) << name;
  }
}

TEST(ClaimDownloadName, APlaceWhereNoFileCanBeMadeIsAnError) {
  quolta::testing::TempDir dir;
  write(dir.path() / "not-a-folder", "a file");
  const auto claimed = claim_download_name(dir.path() / "not-a-folder", "report.csv");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("(os error 20)"), std::string::npos) << claimed.error().message;
}

TEST(MoveIntoPlace, TakesTheNextFreeNameAndReplacesNothing) {
  const struct {
    std::set<std::string> present;
    std::string placed;
  } cases[] = {
      {{}, "report.csv"},
      // A file of that name appeared while the download ran.
      {{"report.csv"}, "report (1).csv"},
      // Another download's claim on the next name is respected too.
      {{"report.csv", "report (1).csv.part"}, "report (2).csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.present));
    quolta::testing::TempDir dir;
    for (const std::string& name : c.present) write(dir.path() / name, "there before");
    const auto partial = dir.path() / "report.csv.part";
    write(partial, "downloaded");
    const auto placed = move_into_place(dir.path(), partial, "report.csv");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, c.placed);
    EXPECT_EQ(read(dir.path() / *placed), "downloaded");
    EXPECT_FALSE(std::filesystem::exists(partial));
    for (const std::string& name : c.present) EXPECT_EQ(read(dir.path() / name), "there before");
  }
}

TEST(DownloadsDirectory, TheDesktopsFolderOrDownloadsInHomeButNeverHomeItself) {
  const struct {
    const char* configured;
    const char* wanted;
  } cases[] = {
      {"/home/ann/Downloads", "/home/ann/Downloads"},
      {"/home/ann/Téléchargements", "/home/ann/Téléchargements"},
      {"/data/incoming", "/data/incoming"},
      {"", "/home/ann/Downloads"},              // none configured
      {"/home/ann", "/home/ann/Downloads"},     // the home folder itself
      {"/home/ann/", "/home/ann/Downloads"},
      {"/home/ann/.", "/home/ann/Downloads"},
      {"/home/ann/x/..", "/home/ann/Downloads"},
      {"relative/dir", "/home/ann/Downloads"},  // not a folder anyone can find
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloads_directory_for(c.configured, "/home/ann"), std::filesystem::path(c.wanted)) << c.configured;
  }
}

}  // namespace
}  // namespace quolta::shell
