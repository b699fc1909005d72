/*
 * Checks the lexical path helpers against tables of literal paths, pinning down where an odd input
 * yields a value and where it yields an error whose text includes the path as given.
 */
#include "core_path.h"

#include <gtest/gtest.h>

namespace quolta::shell::path {
namespace {

TEST(CorePath, Basename) {
  struct Case { const char* path; const char* ext; const char* expected; };
  // Trailing and doubled slashes are skipped, so "/a//b//" gives "b". A suffix equal to the whole
  // name stays: ".txt" without ".txt" would leave nothing.
  const Case cases[] = {
      {"/home/u/file.txt", "", "file.txt"}, {"/home/u/file.txt", ".txt", "file"},
      {"/home/u/dir/", "", "dir"},          {"name", "", "name"},
      {".txt", ".txt", ".txt"},             {"/a//b//", "", "b"},
  };
  for (const auto& c : cases) {
    auto name = basename(c.path, c.ext);
    ASSERT_TRUE(name) << c.path;
    EXPECT_EQ(*name, c.expected) << c.path;
  }
  for (const char* bad : {"/", "", ".", "..", "/a/.."}) {
    auto name = basename(bad);
    ASSERT_FALSE(name) << bad;
    EXPECT_EQ(name.error().message, std::string("could not get the file name of ") + bad);
  }
}

TEST(CorePath, DirnameAndExtname) {
  struct Case { const char* path; const char* dir; };
  // A bare "a" succeeds with an empty parent, whereas "/" and "" below are errors.
  for (const Case& c : {Case{"/a/b/c", "/a/b"}, Case{"/a/b/", "/a"}, Case{"/a", "/"}, Case{"a", ""},
                        Case{"a/b", "a"}, Case{"/a//b", "/a"}}) {
    auto dir = dirname(c.path);
    ASSERT_TRUE(dir) << c.path;
    EXPECT_EQ(*dir, c.dir) << c.path;
  }
  EXPECT_FALSE(dirname("/"));
  EXPECT_FALSE(dirname(""));

  EXPECT_EQ(extname("/a/b.tar.gz").value_or("?"), "gz");
  EXPECT_EQ(extname("x.JSON").value_or("?"), "JSON");
  // A leading dot belongs to the name, and a trailing dot leaves no extension; both are errors,
  // not empty results.
  for (const char* none : {"/a/b", "/a/.bashrc", "/a/b.", "/"}) {
    auto ext = extname(none);
    ASSERT_FALSE(ext) << none;
    EXPECT_EQ(ext.error().message, std::string("could not get the extension of ") + none);
  }
}

TEST(CorePath, NormalizeAndJoin) {
  struct Case { const char* path; const char* expected; };
  // Leading ".." survives in a relative path but is dropped at the root. A trailing slash is kept
  // after a name, yet "./" becomes ".".
  for (const Case& c : {Case{"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"}, Case{"a/./b/../c", "a/c"},
                        Case{"../../a", "../../a"}, Case{"/../a", "/a"}, Case{"", "."}, Case{"./", "."},
                        Case{"a/..", "."}, Case{"/a/b/", "/a/b/"}, Case{"//", "/"}}) {
    EXPECT_EQ(normalize(c.path), c.expected) << c.path;
  }
  const std::vector<std::string> parts = {"/home", "u", "../v", "docs/"};
  EXPECT_EQ(join(parts), "/home/v/docs/");
  // An absolute part discards what came before it, so "a" vanishes.
  const std::vector<std::string> restart = {"a", "/b", "c"};
  EXPECT_EQ(join(restart), "/b/c");
  EXPECT_EQ(join(std::vector<std::string>{}), ".");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
}

}  // namespace
}  // namespace quolta::shell::path
