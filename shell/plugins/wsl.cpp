/*
 * Detects WSL outside Docker: running_in_wsl reads the system's files once, is_wsl judges their
 * text, and the answer is kept for the life of the process.
 */
#include "wsl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/ascii.h"

namespace quolta::shell {
namespace {

// A file that cannot be opened reads as empty text, which matches no marker.
std::string read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

bool mentions_microsoft(std::string_view text) {
  return common::ascii_lowercase(text).find("microsoft") != std::string::npos;
}

}  // namespace

bool is_wsl(std::string_view osrelease, std::string_view version, bool dockerenv_exists,
            std::string_view cgroup) {
  const bool wsl_kernel = mentions_microsoft(osrelease) || mentions_microsoft(version);
  // Containers share the host's kernel, so its text can name Microsoft there too; either Docker
  // sign overrides it.
  const bool in_docker = dockerenv_exists || cgroup.find("docker") != std::string_view::npos;
  return wsl_kernel && !in_docker;
}

bool running_in_wsl() {
  // A function-local static is initialised exactly once, thread-safely.
  static const bool wsl = [] {
    // With an error_code, exists() returns false on failure instead of throwing.
    std::error_code ignored;
    return is_wsl(read_small_file("/proc/sys/kernel/osrelease"), read_small_file("/proc/version"),
                  std::filesystem::exists("/.dockerenv", ignored),
                  read_small_file("/proc/self/cgroup"));
  }();
  return wsl;
}

}  // namespace quolta::shell
