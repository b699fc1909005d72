// The display texts of installation failures (operating-system errors carry their own).
#pragma once

#include <string_view>

namespace quolta::update::install_error {

inline constexpr std::string_view invalid_format = "invalid updater binary format";
inline constexpr std::string_view no_staging_on_target_fs = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view not_in_archive = "binary for the current target not found in the archive";
inline constexpr std::string_view no_staging_dir = "failed to create temporary directory";
inline constexpr std::string_view package_tool_failed = "Failed to install package";
// The placeholder is the path of the kept previous program.
inline constexpr std::string_view restore_failed =
    "failed to install the update and to restore the previous app, which was left at {}";

}  // namespace quolta::update::install_error
