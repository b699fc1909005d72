// Where an installation stages its files: the candidate locations, and one staging directory
// that is removed with everything in it when the attempt that made it ends. While its object
// lives the directory is locked, so that a later start can tell a staging directory in use
// from one that a killed process left behind.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::update {

// Name prefixes of the staging directories; mkdtemp appends six random letters and digits.
inline constexpr std::string_view appimage_staging_prefix = "quolta-update-";
inline constexpr std::string_view deb_staging_prefix = "quolta-update-deb-";
inline constexpr std::string_view rpm_staging_prefix = "quolta-update-rpm-";
// The installed AppImage's name in its staging directory while it is being replaced.
inline constexpr std::string_view previous_program_name = "current_app.AppImage";
// The new AppImage's name in its staging directory.
inline constexpr std::string_view staged_program_name = "new_app.AppImage";

// The locations to stage in, in the order they are tried:
//   1. `TMPDIR` when set and not empty, else "/tmp";
//   2. `XDG_CACHE_HOME` when it is an absolute path, else ".cache" in the home directory —
//      left out when that directory does not exist;
//   3. the directory that contains `target` ("." for a bare file name) — left out when
//      `target` names no file (empty or a root directory).
std::vector<std::filesystem::path> staging_locations(const std::filesystem::path& target);

// Removes the staging directories of this user in the locations for `target` that no living
// process holds (left by a kill or a power cut during an installation). A directory that holds
// the previous program while nothing is at `target` stays: it may be the only copy.
void remove_abandoned_staging_dirs(const std::filesystem::path& target);

class StagingDir {
 public:
  // Creates "<location>/<prefix>XXXXXX" with mkdtemp (mode 0700) and locks it; the OS error
  // on failure.
  [[nodiscard]] static common::Result<StagingDir> create(const std::filesystem::path& location, std::string_view prefix);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Leaves the directory and its contents in place when this object goes away.
  void keep() { kept_ = true; }

 private:
  StagingDir(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

  std::filesystem::path path_;
  int lock_fd_ = -1;  // the directory, open and locked (flock); closed with this object
  bool kept_ = false;
};

}  // namespace quolta::update
