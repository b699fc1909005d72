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
#include "update/staging.h"

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kept_name = "current_app.AppImage";
constexpr std::string_view failed_version_name = "update-failed-version";
// A version text is short; anything longer in the file is not ours.
constexpr std::size_t max_version_text = 256;

fs::path containing_directory(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

common::Result<KeptProgram> install_keeping_previous(std::span<const std::uint8_t> package, const fs::path& target) {
  auto kept = install_appimage_keeping(package, target, true);
  if (!kept) return std::unexpected(kept.error());
  return KeptProgram{.target = target, .kept = *kept};
}

common::Result<void> restore_previous(const KeptProgram& program) {
  if (::rename(program.kept.c_str(), program.target.c_str()) != 0) return common::fail_os(errno);
  sync_directory(containing_directory(program.target));
  ::rmdir(program.kept.parent_path().c_str());
  return {};
}

void discard_previous(const fs::path& kept) {
  ::unlink(kept.c_str());
  ::rmdir(kept.parent_path().c_str());
}

std::optional<fs::path> kept_program_path(const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute() || path.filename() != kept_name) return std::nullopt;
  const fs::path directory = path.parent_path();
  if (!directory.filename().string().starts_with(appimage_staging_prefix)) return std::nullopt;
  // Only a private directory of this user, as an installation makes it.
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0)
    return std::nullopt;
  return path;
}

std::optional<std::string> failed_version(const fs::path& data_directory) {
  std::ifstream file(data_directory / failed_version_name, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  text.resize(max_version_text + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > max_version_text) return std::nullopt;
  text = std::string(common::trim_white_space(text));
  if (text.empty()) return std::nullopt;
  return text;
}

common::Result<void> remember_failed_version(const fs::path& data_directory, const std::string& version) {
  std::error_code ignored;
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
  if (::unlink(file.c_str()) == 0) sync_directory(data_directory);
}

}  // namespace quolta::update
