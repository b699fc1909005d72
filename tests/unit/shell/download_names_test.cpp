// Download file names: what a server or page suggests becomes one visible name inside the
// Downloads folder, and a name already there is never reused.
#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "download_names.h"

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

}  // namespace
}  // namespace quolta::shell
