#include "download_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>

namespace quolta::shell {
namespace {

// Most Linux file systems allow 255 bytes per name; the partial suffix must fit as well.
constexpr std::size_t max_name_bytes = 255 - 5;
constexpr std::string_view fallback_name = "download";
constexpr std::string_view partial_suffix = ".part";

bool trimmed_char(char c) { return c == '.' || c == ' ' || c == '\t'; }

// Splits "report.csv" into "report" and ".csv"; names without a dot (or only a leading
// one) have no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  // "archive.tar.gz" numbers as "archive (1).tar.gz".
  if (dot >= 4 && name.compare(dot - 4, 4, ".tar") == 0) dot -= 4;
  return {name.substr(0, dot), name.substr(dot)};
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  const char* end = g_utf8_find_prev_char(text.c_str(), text.c_str() + bytes + 1);
  return end ? text.substr(0, static_cast<std::size_t>(end - text.c_str())) : std::string();
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  g_autofree gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string name;
  for (const char* p = valid; *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\' || g_unichar_iscntrl(c)) {
      name += '_';
    } else {
      name.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }

  std::size_t start = 0;
  while (start < name.size() && trimmed_char(name[start])) ++start;
  std::size_t end = name.size();
  while (end > start && trimmed_char(name[end - 1])) --end;
  name = name.substr(start, end - start);
  if (name.empty()) return std::string(fallback_name);

  if (name.size() > max_name_bytes) {
    auto [stem, extension] = split_extension(name);
    if (extension.size() > max_name_bytes / 2) extension.clear();
    name = utf8_prefix(stem, max_name_bytes - extension.size()) + extension;
  }
  return name;
}

std::string unique_file_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  const auto [stem, extension] = split_extension(name);
  for (unsigned n = 1;; ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string candidate = utf8_prefix(stem, max_name_bytes - extension.size() - number.size()) + number + extension;
    if (!taken(candidate)) return candidate;
  }
}

std::filesystem::path downloads_directory_for(const std::filesystem::path& configured, const std::filesystem::path& home) {
  // Compared as written, with "." and ".." and a trailing "/" taken out: "$HOME/" is the
  // home folder, as the desktop's own tools mean it.
  const auto normal = [](const std::filesystem::path& path) {
    auto result = path.lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
      result = result.parent_path();
    return result;
  };
  if (configured.is_absolute() && normal(configured) != normal(home)) return configured;
  return home / "Downloads";
}

std::filesystem::path downloads_directory() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads_directory_for(configured ? configured : "", g_get_home_dir());
}

std::string partial_file_name(const std::string& name) { return name + std::string(partial_suffix); }

common::Result<std::string> claim_download_name(const std::filesystem::path& dir, const std::string& name) {
  int error = 0;
  const std::string claimed = unique_file_name(name, [&](const std::string& candidate) {
    if (error) return false;  // gives up: the error is the answer
    struct stat info;
    if (::lstat((dir / candidate).c_str(), &info) == 0) return true;
    const int fd = ::open((dir / partial_file_name(candidate)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    if (errno == EEXIST) return true;
    error = errno;
    return false;
  });
  if (error) return common::fail_os(error);
  return claimed;
}

common::Result<std::string> move_into_place(const std::filesystem::path& dir, const std::filesystem::path& partial_path,
                                            const std::string& name) {
  int error = 0;
  const std::string placed = unique_file_name(name, [&](const std::string& candidate) {
    if (error) return false;
    const std::filesystem::path target = dir / candidate;
    // Another download's claim on this name (its own partial file is ours to replace).
    const std::filesystem::path claim = dir / partial_file_name(candidate);
    struct stat info;
    if (claim != partial_path && ::lstat(claim.c_str(), &info) == 0) return true;
    if (::renameat2(AT_FDCWD, partial_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return false;
    if (errno == EEXIST) return true;
    if (errno != EINVAL && errno != ENOSYS) {
      error = errno;
      return false;
    }
    // A file system that cannot refuse to replace: a hard link can, and fails on an existing name.
    if (::link(partial_path.c_str(), target.c_str()) == 0) {
      ::unlink(partial_path.c_str());
      return false;
    }
    if (errno == EEXIST) return true;
    error = errno;
    return false;
  });
  if (error) return common::fail_os(error);
  return placed;
}

}  // namespace quolta::shell
