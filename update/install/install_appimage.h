// Replacing the installed AppImage file with the update, atomically.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.h"
#include "update/package_kind.h"
#include "update/staging.h"

namespace quolta::update {

// Puts the plain or compressed AppImage `package` in place of `target`. At every instant the
// target is either the complete old or the complete new program.
[[nodiscard]] common::Result<void> install_appimage(std::span<const std::uint8_t> package, const std::filesystem::path& target);

// A new program written, flushed and with its final mode, in a private staging directory on the
// target's mount (so it runs there as the target does), ready to be renamed over the target.
struct StagedAppImage {
  StagingDir directory;
  std::filesystem::path program;
};

// Stages the plain or compressed AppImage `package` for `target` without touching the target.
[[nodiscard]] common::Result<StagedAppImage> stage_appimage(std::span<const std::uint8_t> package,
                                                            const std::filesystem::path& target);

// Writes the new program as the new file `path`, flushed to disk, with its final mode: a plain
// AppImage gets `old_mode`; a compressed one is the archive's first regular file whose name has
// the extension "AppImage", with the archive's read/write/execute bits.
[[nodiscard]] common::Result<void> write_new_program(std::span<const std::uint8_t> package, PackageKind kind,
                                       const std::filesystem::path& path, mode_t old_mode);

}  // namespace quolta::update
