/*
 * Sets up a private cache folder for web processes and points GStreamer's registry and Mesa's
 * shader cache at it through environment variables. Values the user has already set are kept.
 * Child processes inherit the environment as it is when they start, so the preparation has to come
 * before them. The variables are set first and the folders made afterwards, so a failure to make a
 * folder leaves the variables in place.
 */
#include "desktop/web_process_env.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <glib.h>

namespace quolta::shell {
namespace {

// The engine reads this one to find the registry's folder; GStreamer prefers the other.
constexpr const char* registry_variable = "GST_REGISTRY";
constexpr const char* preferred_registry_variable = "GST_REGISTRY_1_0";
constexpr const char* shader_cache_variable = "MESA_SHADER_CACHE_DIR";

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// A registry per machine type, as GStreamer names its own (the file holds native structures).
std::string registry_file_name() {
  utsname system{};
  // On a 64-bit Intel machine the file is "gstreamer-registry.x86_64.bin".
  const std::string machine = ::uname(&system) == 0 && system.machine[0] ? system.machine : "unknown";
  return "gstreamer-registry." + machine + ".bin";
}

// Makes `dir` if it is missing and keeps it the user's alone.
common::Result<void> make_private_directory(const std::filesystem::path& dir) {
  // A directory that already exists is accepted here, and so is a plain file of that name, which
  // is why the type and mode are checked next. The chmod narrows an older directory, for instance
  // from 0755 to 0700.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return common::fail_os(errno);
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return common::fail_os(errno);
  if (!S_ISDIR(status.st_mode)) return common::fail_os(ENOTDIR);
  if ((status.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return common::fail_os(errno);
  return {};
}

common::Result<void> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // For <cache>/<identifier>/web-process this makes <cache> with ordinary permissions; the last
  // two levels are then made private, parent first, since mkdir makes one level at a time.
  std::filesystem::create_directories(folder.parent_path().parent_path(), error);
  if (error) return common::fail_os(error.value());
  for (const auto& dir : {folder.parent_path(), folder})
    if (auto made = make_private_directory(dir); !made) return made;
  return {};
}

}  // namespace

std::filesystem::path web_process_cache_folder(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / identifier / "web-process";
}

common::Result<std::filesystem::path> prepare_web_process_environment(std::string_view identifier) {
  // Without an identifier there is no folder to name: the empty path counts as success and the
  // environment stays untouched.
  if (identifier.empty()) return std::filesystem::path();
  const std::filesystem::path folder = web_process_cache_folder(identifier);
  if (!is_set(registry_variable)) {
    const char* chosen = std::getenv(preferred_registry_variable);
    const std::string registry = chosen && *chosen ? chosen : (folder / registry_file_name()).string();
    ::setenv(registry_variable, registry.c_str(), 1);
  }
  if (!is_set(shader_cache_variable)) ::setenv(shader_cache_variable, folder.c_str(), 1);
  if (auto made = make_folder(folder); !made)
    return common::fail(fmt::format("cannot make {}: {}", folder.string(), made.error().message));
  return folder;
}

}  // namespace quolta::shell
