/*
 * Puts a staged program in the place of the installed one, and keeps a small file naming a version
 * whose update failed. staged_paths turns two path texts into a checked pair of the kind
 * commit_staged_program can rename. The failed version is written, read and deleted through one
 * fixed file name in the data directory.
 */
#include "update/trial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/env.h"
#include "install_appimage.h"
#include "install_file_io.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view failed_version_name = "update-failed-version";
// A version text is short; anything longer in the file is not ours.
constexpr std::size_t max_version_text = 256;

fs::path containing_directory(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// The rename replaces the target in one step, so the path never names a half-written program. The
// closing rmdir removes the staging directory only if nothing else is in it, and its failure is
// ignored.
common::Result<void> commit_staged_program(const fs::path& program, const fs::path& target) {
  if (::rename(program.c_str(), target.c_str()) != 0) {
    // ENOENT counts as success, so repeating a commit that already moved the program is harmless.
    if (errno != ENOENT) return common::fail_os(errno);
  } else {
    sync_directory(containing_directory(target));
  }
  ::rmdir(program.parent_path().c_str());
  return {};
}

std::optional<StagedPaths> staged_paths(const std::string& program_text, const std::string& target_text) {
  const fs::path program(program_text);
  const fs::path target(target_text);
  // These checks need only the texts; the file system is consulted after they pass.
  if (!program.is_absolute() || !target.is_absolute() || program.filename() != staged_program_name) return std::nullopt;
  const fs::path directory = program.parent_path();
  if (!directory.filename().string().starts_with(appimage_staging_prefix)) return std::nullopt;
  // Only a private directory of this user, as an installation makes it, and a target that a
  // rename from there can replace.
  struct stat directory_status {};
  struct stat target_status {};
  // lstat does not follow a symbolic link, so a link in place of the staging directory is refused.
  // The target is looked up with stat, which does follow links.
  if (::lstat(directory.c_str(), &directory_status) != 0 || !S_ISDIR(directory_status.st_mode) ||
      directory_status.st_uid != ::geteuid() || (directory_status.st_mode & 077) != 0)
    return std::nullopt;
  // rename cannot cross file systems, hence the comparison of the device numbers.
  if (::stat(target.c_str(), &target_status) != 0 || !S_ISREG(target_status.st_mode) ||
      target_status.st_dev != directory_status.st_dev)
    return std::nullopt;
  return StagedPaths{.program = program, .target = target};
}

std::optional<std::string> failed_version(const fs::path& data_directory) {
  std::ifstream file(data_directory / failed_version_name, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  // One byte more than the limit, so that an oversized file shows itself: 257 bytes read means too
  // long, 256 is still accepted.
  text.resize(max_version_text + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets the stream's fail state, which is expected here; gcount tells how much
  // really arrived.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > max_version_text) return std::nullopt;
  text = std::string(common::trim_white_space(text));
  if (text.empty()) return std::nullopt;
  return text;
}

// The text goes to a ".new" file that is renamed over the old one, so a reader finds either the
// earlier version or the complete new one. Leftovers of an interrupted attempt are unlinked
// beforehand, and a failed attempt removes its own.
common::Result<void> remember_failed_version(const fs::path& data_directory, const std::string& version) {
  std::error_code ignored;
  // The error can be ignored because creating the file fails next if the directory is not there.
  fs::create_directories(data_directory, ignored);
  const fs::path file = data_directory / failed_version_name;
  fs::path temporary = file;
  temporary += ".new";
  ::unlink(temporary.c_str());
  auto created = create_new_file(temporary);
  if (!created) return std::unexpected(created.error());
  const std::string text = version + "\n";
  auto written = write_all(created->get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (written) written = sync_and_close(*created);
  // Only after the contents are synced; renaming earlier could leave an empty or partial file
  // under the final name after a crash.
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = common::fail_os(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_directory(data_directory);
  return {};
}

void forget_failed_version(const fs::path& data_directory) {
  const fs::path file = data_directory / failed_version_name;
  // A file that does not exist is no error, and there is nothing to sync in that case.
  if (::unlink(file.c_str()) == 0) sync_directory(data_directory);
}

}  // namespace quolta::update
