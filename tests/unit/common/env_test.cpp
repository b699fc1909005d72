/*
 * Checks the text helpers and the environment lookup: strict UTF-8 validation, trimming of Unicode
 * white space and of one trailing character, and env_var, which gives a value only for a variable
 * that is set and valid UTF-8. Inputs are written as raw bytes, so the results do not depend on
 * the source file's encoding. The last test changes the process environment through a scope guard
 * that removes the variable again.
 */
#include "common/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quolta::common {
namespace {

TEST(Utf8, StrictValidation) {
  // The valid rows sit at the first and last code point of each encoded length, the invalid ones
  // just beyond: F4 8F BF BF is U+10FFFF and passes, F4 90 80 80 would be U+110000 and fails. The
  // text with a NUL gives its length, 12, because a plain C string would end at the NUL.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("nul \0 inside", 12), true},
      {"\xc2\x80 \xdf\xbf", true},                  // U+0080, U+07FF
      {"\xe0\xa0\x80 \xef\xbf\xbf", true},          // U+0800, U+FFFF
      {"\xed\x9f\xbf \xee\x80\x80", true},          // U+D7FF, U+E000 around the surrogates
      {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},  // U+10000, U+10FFFF
      {"\xf0\x9f\x98\x80", true},                   // an emoji
      {"\xc0\x80", false},                          // overlong NUL
      {"\xc1\xbf", false},                          // overlong
      {"\xe0\x9f\xbf", false},                      // overlong three-byte
      {"\xf0\x8f\xbf\xbf", false},                  // overlong four-byte
      {"\xed\xa0\x80", false},                      // U+D800
      {"\xed\xbf\xbf", false},                      // U+DFFF
      {"\xf4\x90\x80\x80", false},                  // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},                              // lone continuation byte
      {"abc\xc3", false},                           // cut short at the end
      {"\xe2\x82 x", false},                        // cut short inside
      {"\xc3\xa9\xc3", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // Every White_Space character, on either side.
  const char* white[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
                         "\xe2\x80\x80", "\xe2\x80\x85", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                         "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const char* w : white) {
    // White space stands at both ends and also between the letters; only the outer copies may go,
    // so the expected text keeps the space after 'a' and the inner character.
    const std::string text = std::string(w) + w + "a " + w + "b" + w;
    EXPECT_EQ(trim_white_space(text), std::string("a ") + w + "b") << ::testing::PrintToString(text);
    EXPECT_TRUE(is_blank(std::string(w) + w)) << ::testing::PrintToString(w);
  }
}

TEST(WhiteSpace, KeepsEverythingElse) {
  // The last row guards against trimming by single bytes: its é ends in 0xA9, which is also the
  // last byte of U+2029 (E2 80 A9), so a byte-wise trim could cut the letter in half.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"token", "token"},
      {"\xe2\x80\x8btoken\xe2\x80\x8b", "\xe2\x80\x8btoken\xe2\x80\x8b"},  // U+200B is not White_Space
      {"\xef\xbb\xbftoken", "\xef\xbb\xbftoken"},                          // nor U+FEFF
      {"\xe1\xa0\x8etoken", "\xe1\xa0\x8etoken"},                          // nor U+180E
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {" \xff ", "\xff"},  // a stray byte is text
      {" \xe2\x80 ", "\xe2\x80"},
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << ::testing::PrintToString(text);
  // An empty text counts as blank, while one that holds only U+200B does not, in line with the
  // trimming above.
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xe2\x80\x8b"));
}

TEST(TrimTrailing, RemovesEveryTrailingCopy) {
  EXPECT_EQ(trim_trailing("https://example.test///", '/'), "https://example.test");
  EXPECT_EQ(trim_trailing("https://example.test", '/'), "https://example.test");
  // Only the end is trimmed, so the leading slash stays; a text made of nothing but the character
  // becomes empty.
  EXPECT_EQ(trim_trailing("/a/", '/'), "/a");
  EXPECT_EQ(trim_trailing("///", '/'), "");
  EXPECT_EQ(trim_trailing("", '/'), "");
}

// Sets a variable for one test and removes it afterwards.
class ScopedVariable {
 public:
  // The final argument 1 overwrites a value that is already there. The destructor unsets the
  // variable and does not bring an earlier value back, so use a name that nothing else in the
  // process needs.
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  // A copy would unset the variable when it is destroyed, while the first object is still in use.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the test passes a
  // string literal.
  const char* name_;
};

TEST(EnvVar, ValueOnlyWhenSetAndValidUtf8) {
  constexpr const char* name = "QUOLTA_ENV_TEST_VARIABLE";
  // The variable may have been inherited from the environment that started the tests, so it is
  // cleared before the unset case is checked.
  unsetenv(name);
  EXPECT_EQ(env_var(name), std::nullopt);
  {
    ScopedVariable variable(name, " caf\xc3\xa9 ");
    EXPECT_EQ(env_var(name), " caf\xc3\xa9 ");  // returned as it is; trimming is the caller's
  }
  {
    ScopedVariable variable(name, "");
    // Set but empty is a value of its own and differs from std::nullopt.
    EXPECT_EQ(env_var(name), "");
  }
  {
    ScopedVariable variable(name, "caf\xe9");  // Latin-1
    // Invalid UTF-8 gives the same result as an unset variable, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(env_var(name), std::nullopt);
  }
  {
    ScopedVariable variable(name, "\xed\xa0\x80");  // an encoded surrogate
    EXPECT_EQ(env_var(name), std::nullopt);
  }
  // The last guard has gone out of scope, so this also shows that the variable was removed.
  EXPECT_EQ(env_var(name), std::nullopt);
}

}  // namespace
}  // namespace quolta::common
