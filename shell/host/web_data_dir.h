// Where the web engine keeps the client's cookies and site data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quolta::shell {

// The user's local data directory: XDG_DATA_HOME when it is an absolute path, otherwise
// ".local/share" in the home directory (HOME, else the password database); nullopt when
// neither can be found.
std::optional<std::filesystem::path> local_data_directory();

}  // namespace quolta::shell
