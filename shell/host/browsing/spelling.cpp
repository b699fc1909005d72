/*
 * Reduces locale names to a list of distinct languages in their given order and hands such a list
 * to WebKit's spell checker.
 */
#include "spelling.h"

#include <algorithm>

namespace quolta::shell {
namespace {

constexpr const char* c_locale_language = "en_US";

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> languages;
  for (std::string name : locale_names) {
    // With neither character in the name, npos keeps it whole. "C.UTF-8" becomes "C" here and is
    // skipped by the next test.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (std::ranges::find(languages, name) == languages.end()) languages.push_back(name);
  }
  if (languages.empty()) languages.emplace_back(c_locale_language);
  return languages;
}

std::vector<std::string> locale_spelling_languages() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  return spelling_languages(names);
}

void enable_spell_checking(WebKitWebContext* context, const std::vector<std::string>& languages) {
  // Holds pointers into `languages`, which outlives the call; WebKit finds the end by the closing
  // null.
  std::vector<const gchar*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace quolta::shell
