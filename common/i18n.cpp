#include "common/i18n.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quolta::common {

std::string translations_directory() {
  char resolved[PATH_MAX];
  if (realpath("/proc/self/exe", resolved)) {
    const auto beside = std::filesystem::path(resolved).parent_path().parent_path() / "share" / "locale";
    std::error_code error;
    if (std::filesystem::is_directory(beside, error)) return beside.string();
  }
  return QUOLTA_LOCALE_DIR;
}

void init_translations() {
  // GTK would set the same locale when it starts; doing it first lets every text, the
  // ones written before the window opens too, speak the user's language. Parsing and
  // number formatting do not depend on it (the ASCII helpers in common/ascii.h).
  std::setlocale(LC_ALL, "");
  const std::string directory = translations_directory();
  bindtextdomain(QUOLTA_TEXT_DOMAIN, directory.c_str());
  bind_textdomain_codeset(QUOLTA_TEXT_DOMAIN, "UTF-8");
  textdomain(QUOLTA_TEXT_DOMAIN);
}

std::string grouped_number(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

}  // namespace quolta::common
