// Replacing the installed AppImage file with the update, atomically.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.h"
#include "update/package_kind.h"

namespace quolta::update {

// Puts the plain or compressed AppImage `package` in place of `target`. At every instant the
// target is either the complete old or the complete new program.
[[nodiscard]] common::Result<void> install_appimage(std::span<const std::uint8_t> package, const std::filesystem::path& target);

// Writes the new program as the new file `path`, flushed to disk, with its final mode: a plain
// AppImage gets `old_mode`; a compressed one is the archive's first regular file whose name has
// the extension "AppImage", with the archive's read/write/execute bits.
[[nodiscard]] common::Result<void> write_new_program(std::span<const std::uint8_t> package, PackageKind kind,
                                       const std::filesystem::path& path, mode_t old_mode);

}  // namespace quolta::update
