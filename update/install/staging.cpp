/*
 * Chooses where staging directories may be made, creates them, and clears out those left by
 * earlier runs. A StagingDir holds an exclusive lock on its directory for as long as it lives, and
 * the cleanup takes the same lock without waiting, so it passes over directories still in use. The
 * kernel drops the lock when its holder ends, however that happens, which is how a leftover
 * becomes recognisable.
 */
#include "update/staging.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace quolta::update {
namespace {

namespace fs = std::filesystem;

// Paths are bytes on Linux, so these variables are taken as they are; empty counts as unset.
std::optional<fs::path> path_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_directory() {
  if (auto home = path_variable("HOME")) return home;
  // No HOME: ask the user database, as the C library's own lookups do.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes are used then. The strings in
  // `entry` point into this buffer, so the path is copied out before it goes away.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> cache_directory() {
  // A relative XDG_CACHE_HOME is ignored in favour of .cache in the home directory.
  if (auto cache = path_variable("XDG_CACHE_HOME"); cache && cache->is_absolute()) return cache;
  if (auto home = home_directory()) return *home / ".cache";
  return std::nullopt;
}

bool is_existing_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// The directory `path` open and locked without waiting; -1 when it cannot be (held elsewhere).
int open_and_lock(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link at `path` fail, so the lock and the later fstat concern the
  // directory itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// In order of preference: the temporary directory, the cache directory if it already exists, and
// the directory of `target`. A bare "app" has an empty parent and gives ".", while "/" has no
// relative part and adds nothing.
std::vector<fs::path> staging_locations(const fs::path& target) {
  std::vector<fs::path> locations;
  locations.push_back(path_variable("TMPDIR").value_or("/tmp"));
  if (auto cache = cache_directory(); cache && is_existing_directory(*cache)) locations.push_back(*cache);
  if (target.has_relative_path()) {
    fs::path parent = target.parent_path();
    locations.push_back(parent.empty() ? fs::path(".") : parent);
  }
  return locations;
}

void remove_abandoned_staging_dirs(const fs::path& target) {
  std::error_code ignored;
  const bool target_exists = fs::exists(target, ignored);
  for (const fs::path& location : staging_locations(target)) {
    std::error_code error;
    for (fs::directory_iterator entry(location, error), end; !error && entry != end; entry.increment(error)) {
      const fs::path& path = entry->path();
      if (!path.filename().string().starts_with(appimage_staging_prefix)) continue;
      // Only private directories of this user, as StagingDir::create makes them, and only
      // when no process holds their lock.
      const int fd = open_and_lock(path);
      if (fd < 0) continue;
      struct stat status {};
      // With the target missing, a previous program kept in the staging directory may be the last
      // one left, so that directory stays.
      const bool only_copy = !target_exists && fs::exists(path / previous_program_name, ignored);
      // Mode 0700 passes, as 0700 & 077 is 0; 0755 leaves 055 and is skipped.
      if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0 && !only_copy) {
        fs::remove_all(path, ignored);
      }
      ::close(fd);
    }
  }
}

// mkdtemp replaces the six X in `pattern` in place and creates the directory with mode 0700, which
// satisfies the owner and mode tests of the cleanup.
common::Result<StagingDir> StagingDir::create(const fs::path& location, std::string_view prefix) {
  std::string pattern = (location / prefix).string() + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return common::fail_os(errno);
  const int lock_fd = open_and_lock(pattern);
  if (lock_fd < 0) {
    // Saved because rmdir may change errno.
    const int error = errno;
    ::rmdir(pattern.c_str());
    return common::fail_os(error);
  }
  return StagingDir(fs::path(pattern), lock_fd);
}

// The emptied path and the -1 keep the moved-from object from deleting the directory or closing
// the lock that now belong to this one.
StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_), kept_(other.kept_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

// The directory is removed while still locked, so a cleanup running elsewhere does not work on it
// at the same time. A kept directory only loses its lock.
StagingDir::~StagingDir() {
  if (!kept_ && !path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace quolta::update
