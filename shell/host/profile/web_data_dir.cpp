/*
 * Finds the user's local data directory from the environment or the password database, and
 * prepares a directory for web data that its user alone can enter. Preparation creates what is
 * missing, or checks and tightens what is there, and reports an OS error when the result cannot be
 * used.
 */
#include "profile/web_data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "common/diagnostic.h"

namespace quolta::shell {
namespace {

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still yields 0, with `found` left null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_directory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (auto home = home_directory()) return *home / ".local" / "share";
  return std::nullopt;
}

common::Result<void> prepare_web_data_directory(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  if (error) return common::fail_os(error.value());
  // The mode is given at creation, so a new directory is at no moment open to others.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return common::fail_os(errno);
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return common::fail_os(errno);
  if (!S_ISDIR(status.st_mode)) return common::fail_os(ENOTDIR);
  // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is. A
  // failed chmod is reported but does not stop the start.
  if ((status.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    common::diagnostic("quolta: cannot make {} private to its user: {}", dir.string(), common::os_error_text(errno));
  // A folder left by another user (a run under sudo) is there but cannot be used.
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return common::fail_os(errno);
  return {};
}

}  // namespace quolta::shell
