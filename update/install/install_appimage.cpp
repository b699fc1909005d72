// AppImage replacement. The new program is written next to the old one's file system in a staging
// directory, flushed, and renamed over the target in one step, so a crash, kill or power loss at
// any moment leaves the complete old or the complete new program at the target — never none and
// never a truncated one. The old program is kept in the staging directory until the rename is done,
// or, when asked, until the new program has proved that it starts (see update/trial.h).
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "install_appimage.h"
#include "install_errors.h"
#include "install_file_io.h"
#include "update/staging.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view backup_name = "current_app.AppImage";
constexpr std::string_view new_program_name = "new_app.AppImage";
constexpr mode_t staging_mode = 0700;
constexpr mode_t file_mode_bits = 07777;

fs::path containing_directory(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

enum class Backup { kept, other_file_system };

// Keeps the installed program under `backup`: a hard link to it, or, where the kernel refuses the
// link for another reason than a different mount (a program owned by another user under
// protected_hardlinks, a file system without hard links), a flushed copy.
[[nodiscard]] common::Result<Backup> keep_backup(const fs::path& target, const fs::path& backup) {
  if (::link(target.c_str(), backup.c_str()) == 0) return Backup::kept;
  if (errno == EXDEV) return Backup::other_file_system;
  if (auto copied = copy_to_new_file(target, backup); !copied) return std::unexpected(copied.error());
  return Backup::kept;
}

// A refused rename leaves the target as it was. Only if the target is gone (removed by someone
// else meanwhile) is the kept old program put back; if even that fails, the staging directory
// stays so that the old program is not lost, and the message says where it is.
[[nodiscard]] common::Result<void> after_refused_rename(const fs::path& target, const fs::path& backup, StagingDir& staging,
                                          int rename_error) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0 || errno != ENOENT) return common::fail_os(rename_error);
  if (::rename(backup.c_str(), target.c_str()) == 0) return common::fail_os(rename_error);
  staging.keep();
  return common::fail(fmt::format(fmt::runtime(install_error::restore_failed), backup.string()));
}

// One attempt in one staging location: nullopt means "not usable for the target, try the next".
std::optional<common::Result<fs::path>> try_location(const fs::path& location, std::span<const std::uint8_t> package,
                                                     PackageKind kind, const fs::path& target, dev_t target_device,
                                                     bool keep_previous) {
  auto staging = StagingDir::create(location, appimage_staging_prefix);
  if (!staging) return std::nullopt;

  struct stat staging_status {};
  if (::stat(staging->path().c_str(), &staging_status) != 0 || staging_status.st_dev != target_device)
    return std::nullopt;
  if (::chmod(staging->path().c_str(), staging_mode) != 0) return common::fail_os(errno);

  struct stat target_status {};
  if (::stat(target.c_str(), &target_status) != 0) return common::fail_os(errno);

  // The hard link doubles as the test that a rename into place will work: a second mount of the
  // same file system has the same device number, but the kernel refuses links across mounts.
  const fs::path backup = *staging / backup_name;
  auto kept = keep_backup(target, backup);
  if (!kept) return std::unexpected(kept.error());
  if (*kept == Backup::other_file_system) return std::nullopt;

  const fs::path fresh = *staging / new_program_name;
  if (auto written = write_new_program(package, kind, fresh, target_status.st_mode & file_mode_bits); !written)
    return std::unexpected(written.error());

  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    int error = errno;
    if (error == EXDEV) return std::nullopt;
    auto restored = after_refused_rename(target, backup, *staging, error);
    return std::unexpected(restored.error());
  }
  sync_directory(containing_directory(target));
  if (keep_previous) {
    sync_directory(staging->path());
    staging->keep();
  }
  return backup;
}

}  // namespace

common::Result<fs::path> install_appimage_keeping(std::span<const std::uint8_t> package, const fs::path& target,
                                                  bool keep_previous) {
  struct stat target_status {};
  if (::stat(target.c_str(), &target_status) != 0) return common::fail_os(errno);

  PackageKind kind = recognise_package(package);
  if (kind != PackageKind::plain_appimage && kind != PackageKind::compressed_appimage)
    return common::fail(std::string(install_error::invalid_format));

  for (const fs::path& location : staging_locations(target)) {
    if (auto outcome = try_location(location, package, kind, target, target_status.st_dev, keep_previous))
      return *outcome;
  }
  return common::fail(std::string(install_error::no_staging_on_target_fs));
}

common::Result<void> install_appimage(std::span<const std::uint8_t> package, const fs::path& target) {
  auto installed = install_appimage_keeping(package, target, false);
  if (!installed) return std::unexpected(installed.error());
  return {};
}

}  // namespace quolta::update
