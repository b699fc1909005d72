#include "update/staging.h"

#include <pwd.h>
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
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> cache_directory() {
  if (auto cache = path_variable("XDG_CACHE_HOME"); cache && cache->is_absolute()) return cache;
  if (auto home = home_directory()) return *home / ".cache";
  return std::nullopt;
}

bool is_existing_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

}  // namespace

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

common::Result<StagingDir> StagingDir::create(const fs::path& location, std::string_view prefix) {
  std::string pattern = (location / prefix).string() + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return common::fail_os(errno);
  return StagingDir(fs::path(pattern));
}

StagingDir::StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)), kept_(other.kept_) {
  other.path_.clear();
}

StagingDir::~StagingDir() {
  if (kept_ || path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace quolta::update
