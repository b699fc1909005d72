// File operations the installers share: descriptors that close themselves, complete writes,
// and the flushes that make a replacement survive a crash.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.h"
#include "common/unique_fd.h"

namespace quolta::update {

using common::UniqueFd;

// Creates `path` as a new file (it must not exist), for writing, mode 0600 until set otherwise.
[[nodiscard]] common::Result<UniqueFd> create_new_file(const std::filesystem::path& path);

[[nodiscard]] common::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// fsync() and then close(); the new file's content is on disk when this succeeds.
[[nodiscard]] common::Result<void> sync_and_close(UniqueFd& file);

// Copies the content of `from` into the new file `to`, flushed to disk.
[[nodiscard]] common::Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries (after a rename in it). Best effort: some file systems refuse
// fsync() on directories, and by then the visible state is already final.
void sync_directory(const std::filesystem::path& directory);

}  // namespace quolta::update
