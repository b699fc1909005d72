// Where the web engine keeps the client's cookies and site data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace quolta::shell {

// The user's local data directory: XDG_DATA_HOME when it is an absolute path, otherwise
// ".local/share" in the home directory (HOME, else the password database); nullopt when
// neither can be found.
std::optional<std::filesystem::path> local_data_directory();

// Makes `dir` (with its parents) if it is missing, and the user's alone (mode 0700)
// whether new or not: it holds the session cookies. Fails with the operating system's
// message when the directory cannot be made; a mode that cannot be tightened (a directory
// of another user) is reported on standard error and the start goes on.
[[nodiscard]] common::Result<void> prepare_web_data_directory(const std::filesystem::path& dir);

}  // namespace quolta::shell
