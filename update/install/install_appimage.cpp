// AppImage replacement. The new program is written next to the old one's file system in a staging
// directory, flushed, and renamed over the target in one step, so a crash, kill or power loss at
// any moment leaves the complete old or the complete new program at the target — never none and
// never a truncated one. The old program is kept in the staging directory until the rename is done.
// An update on trial stops before the rename: the new program is started from its staging
// directory and renamed over the target only once it has proved that it starts (update/trial.h).
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "install_appimage.h"
#include "install_errors.h"
#include "install_file_io.h"
#include "update/staging.h"
#include "update/trial.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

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

// Whether a file in `staging` can be renamed over `target`: a second mount of the same file
// system has the same device number, but the kernel refuses links across mounts.
bool renames_onto(const fs::path& staging, const fs::path& target) {
  const fs::path probe = staging / previous_program_name;
  if (::link(target.c_str(), probe.c_str()) == 0) {
    ::unlink(probe.c_str());
    return true;
  }
  return errno != EXDEV;  // refused for another reason: the device numbers decide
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

// A private staging directory in `location` on the target's device: nullopt when there is none
// there, the error when its mode cannot be made private.
std::optional<common::Result<StagingDir>> staging_on_device(const fs::path& location, dev_t target_device) {
  auto staging = StagingDir::create(location, appimage_staging_prefix);
  if (!staging) return std::nullopt;
  struct stat staging_status {};
  if (::stat(staging->path().c_str(), &staging_status) != 0 || staging_status.st_dev != target_device)
    return std::nullopt;
  if (::chmod(staging->path().c_str(), staging_mode) != 0) return common::fail_os(errno);
  return std::move(staging);
}

// One attempt in one staging location: nullopt means "not usable for the target, try the next".
std::optional<common::Result<void>> try_location(const fs::path& location, std::span<const std::uint8_t> package,
                                                 PackageKind kind, const fs::path& target,
                                                 const struct stat& target_status) {
  auto staging = staging_on_device(location, target_status.st_dev);
  if (!staging) return std::nullopt;
  if (!*staging) return std::unexpected(staging->error());
  StagingDir& directory = **staging;

  const fs::path backup = directory / previous_program_name;
  auto kept = keep_backup(target, backup);
  if (!kept) return std::unexpected(kept.error());
  if (*kept == Backup::other_file_system) return std::nullopt;

  const fs::path fresh = directory / staged_program_name;
  if (auto written = write_new_program(package, kind, fresh, target_status.st_mode & file_mode_bits); !written)
    return std::unexpected(written.error());

  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    int error = errno;
    if (error == EXDEV) return std::nullopt;
    return after_refused_rename(target, backup, directory, error);
  }
  sync_directory(containing_directory(target));
  return common::Result<void>{};
}

// The same for a program that is to run from its staging directory before it replaces the target.
std::optional<common::Result<StagedProgram>> try_staging(const fs::path& location,
                                                         std::span<const std::uint8_t> package, PackageKind kind,
                                                         const fs::path& target, const struct stat& target_status) {
  auto staging = staging_on_device(location, target_status.st_dev);
  if (!staging) return std::nullopt;
  if (!*staging) return std::unexpected(staging->error());
  StagingDir& directory = **staging;
  // On the target's mount, the new program can run where it is staged as the target runs.
  if (!renames_onto(directory.path(), target)) return std::nullopt;

  fs::path fresh = directory / staged_program_name;
  if (auto written = write_new_program(package, kind, fresh, target_status.st_mode & file_mode_bits); !written)
    return std::unexpected(written.error());
  sync_directory(directory.path());
  return StagedProgram{.target = target, .program = std::move(fresh), .directory = std::move(directory)};
}

[[nodiscard]] common::Result<PackageKind> appimage_kind(std::span<const std::uint8_t> package) {
  PackageKind kind = recognise_package(package);
  if (kind != PackageKind::plain_appimage && kind != PackageKind::compressed_appimage)
    return common::fail(std::string(install_error::invalid_format));
  return kind;
}

}  // namespace

common::Result<void> install_appimage(std::span<const std::uint8_t> package, const fs::path& target) {
  struct stat target_status {};
  if (::stat(target.c_str(), &target_status) != 0) return common::fail_os(errno);
  auto kind = appimage_kind(package);
  if (!kind) return std::unexpected(kind.error());
  for (const fs::path& location : staging_locations(target)) {
    if (auto outcome = try_location(location, package, *kind, target, target_status)) return *outcome;
  }
  return common::fail(std::string(install_error::no_staging_on_target_fs));
}

common::Result<StagedProgram> stage_program(std::span<const std::uint8_t> package, const fs::path& target) {
  struct stat target_status {};
  if (::stat(target.c_str(), &target_status) != 0) return common::fail_os(errno);
  // The rename into place comes only after the new program has run: a folder this user may not
  // change (an AppImage installed by root) fails here, as a plain installation's rename would,
  // rather than after a trial whose program could never be put in place.
  if (::faccessat(AT_FDCWD, containing_directory(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return common::fail_os(errno);
  auto kind = appimage_kind(package);
  if (!kind) return std::unexpected(kind.error());
  for (const fs::path& location : staging_locations(target)) {
    if (auto outcome = try_staging(location, package, *kind, target, target_status)) return std::move(*outcome);
  }
  return common::fail(std::string(install_error::no_staging_on_target_fs));
}

}  // namespace quolta::update
