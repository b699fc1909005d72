/*
 * Reads small state files whole and replaces them whole, so a crash leaves the old or the new
 * content.
 */
#include "profile/state_file.h"

#include <glib.h>

namespace quolta::shell {

std::optional<std::string> read_state_file(const std::filesystem::path& file) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
  // The explicit length keeps embedded zero bytes; an empty file gives an empty string, not
  // nullopt.
  return std::string(contents, length);
}

common::Result<void> replace_state_file(const std::filesystem::path& file, std::string_view text) {
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    return common::fail(error ? error->message : "cannot write " + file.string());
  }
  return {};
}

}  // namespace quolta::shell
