// Spell checking in the page's text fields, in the languages of the user's locale.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace quolta::shell {

// The spell-checking languages for GLib's list of locale names (most wanted first, as
// g_get_language_names gives them): "de_DE.UTF-8", "de_DE@euro", "de" become "de_DE" and
// "de", without repeats; "C" and "POSIX" name no language, and a list with no language at
// all gives English, the language the C locale speaks.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

// The spelling languages of the user's locale, read now.
std::vector<std::string> locale_spelling_languages();

// Turns spell checking on in `context` in `languages`. Loading the dictionaries takes a few
// MiB and tens of milliseconds, so the window does it when the user first types.
void enable_spell_checking(WebKitWebContext* context, const std::vector<std::string>& languages);

}  // namespace quolta::shell
