// An AppImage update on trial: the new program is at the target, the previous one is kept
// beside it until the new one has proved that it starts on this machine; the version that
// could not start is remembered so that it is not installed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"

namespace quolta::update {

// The previous program, kept as a file on the target's file system.
struct KeptProgram {
  std::filesystem::path target;
  std::filesystem::path kept;
};

// Replaces the AppImage at `target` with the verified `package`, atomically, as install_package
// does, and keeps the previous program until restore_previous() or discard_previous().
[[nodiscard]] common::Result<KeptProgram> install_keeping_previous(std::span<const std::uint8_t> package,
                                                                   const std::filesystem::path& target);

// Puts the kept program back at the target in one rename (its mode and content unchanged)
// and removes its staging directory.
[[nodiscard]] common::Result<void> restore_previous(const KeptProgram& program);

// Removes the kept program and its staging directory; nothing when they are already gone.
void discard_previous(const std::filesystem::path& kept);

// The kept program's path as handed to the new program, when it names a kept program of an
// AppImage installation (a file of that name in a staging directory); nullopt otherwise.
std::optional<std::filesystem::path> kept_program_path(const std::string& text);

// The version that could not start, remembered in `data_directory`.
std::optional<std::string> failed_version(const std::filesystem::path& data_directory);
// Remembers `version` (the file is written whole, mode 0600, and renamed into place).
[[nodiscard]] common::Result<void> remember_failed_version(const std::filesystem::path& data_directory,
                                                           const std::string& version);
void forget_failed_version(const std::filesystem::path& data_directory);

}  // namespace quolta::update
