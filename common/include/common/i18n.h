// The client's own words in the user's language, through gettext. The English text is the
// message id: wrap a fixed text in _("…"), a text with values in translated("… {} …", value),
// one that depends on a count in translated_plural("{} item", "{} items", n, n), and mark a
// text that is only translated later (a table entry) with N_("…"). The build's template
// (po/quolta-desktop.pot) is extracted from exactly these forms.
#pragma once

#include <libintl.h>

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#define _(text) ::gettext(text)
#define N_(text) text

namespace quolta::common {

// Sets the locale from the environment (LANG, LC_*, LANGUAGE) and binds the program's text
// domain to its catalogs: <executable's folder>/../share/locale, so an installed program,
// an AppDir and the build tree each find their own, else the configured install folder.
void init_translations();

// The folder the catalogs are looked for in (see init_translations).
std::string translations_directory();

// A count with thousands separators, for a text that shows it: "10,000,000".
std::string grouped_number(std::uint64_t number);

// `english` translated, its {} filled in as fmt::format does. A translation whose
// placeholders do not fit the values falls back to the English text.
template <class... Args>
std::string translated(const char* english, const Args&... args) {
  try {
    return fmt::format(fmt::runtime(::gettext(english)), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(english), args...);
  }
}

// The singular or plural form for `count` in the user's language, filled in as above.
template <class... Args>
std::string translated_plural(const char* singular, const char* plural, unsigned long count, const Args&... args) {
  const char* english = count == 1 ? singular : plural;
  try {
    return fmt::format(fmt::runtime(::ngettext(singular, plural, count)), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(english), args...);
  }
}

}  // namespace quolta::common
