// An AppImage update on trial: the new program waits in its staging directory beside the
// target, which keeps the previous program, until the new one has proved that it starts on
// this machine; only then is it renamed over the target. The version that could not start is
// remembered so that it is not installed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "update/staging.h"

namespace quolta::update {

// A new program staged for `target`, as the process that installed it holds it: its staging
// directory stays locked while this object lives and is removed with it.
struct StagedProgram {
  std::filesystem::path target;
  std::filesystem::path program;
  StagingDir directory;
};

// Writes the verified AppImage `package` into a private staging directory on the target's mount
// (so it runs there as the target does), flushed and with the target's mode, ready to be renamed
// over the target; the target is not touched. (Defined with the AppImage replacement.)
[[nodiscard]] common::Result<StagedProgram> stage_program(std::span<const std::uint8_t> package,
                                                          const std::filesystem::path& target);

// Renames the staged `program` over `target` in one step and removes its staging directory.
// Both the previous and the new process call it once the proof is there; the second finds
// the program gone and has nothing to do.
[[nodiscard]] common::Result<void> commit_staged_program(const std::filesystem::path& program,
                                                         const std::filesystem::path& target);

// The staged program and the target handed to the new program, when `program` names a staged
// program in a private staging directory of this user and `target` an existing regular file on
// the same file system; nullopt otherwise.
struct StagedPaths {
  std::filesystem::path program;
  std::filesystem::path target;
};
std::optional<StagedPaths> staged_paths(const std::string& program, const std::string& target);

// The version that could not start, remembered in `data_directory`.
std::optional<std::string> failed_version(const std::filesystem::path& data_directory);
// Remembers `version` (the file is written whole, mode 0600, and renamed into place).
[[nodiscard]] common::Result<void> remember_failed_version(const std::filesystem::path& data_directory,
                                                           const std::string& version);
void forget_failed_version(const std::filesystem::path& data_directory);

}  // namespace quolta::update
