// Spell-checking languages from the locale's language names.
#include <gtest/gtest.h>

#include "spelling.h"

namespace quolta::shell {
namespace {

TEST(SpellingLanguages, FollowTheLocale) {
  using List = std::vector<std::string>;
  const struct {
    List names, languages;
  } cases[] = {
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C"}, {"de_DE", "de"}},
      {{"pt_BR.UTF-8", "pt_BR", "pt", "en_GB", "en", "C"}, {"pt_BR", "pt", "en_GB", "en"}},
      // The C locale names no language: English, the language it speaks.
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.names), c.languages);
}

}  // namespace
}  // namespace quolta::shell
