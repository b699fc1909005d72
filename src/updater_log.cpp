#include "updater_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace quolta::updater {
namespace {

constexpr std::string_view stderr_prefix = "quolta-updater: ";
constexpr std::string_view file_name = "quolta-updater.log";

// Writes all of `text`; failures (a closed or broken stream) are dropped.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

std::string log_file_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir ? tmpdir : "/tmp";
  if (dir.empty()) return std::string(file_name);
  return dir.back() == '/' ? dir + std::string(file_name) : dir + "/" + std::string(file_name);
}

void log(std::string_view message) {
  std::string line;
  line.reserve(stderr_prefix.size() + message.size() + 1);
  line.append(stderr_prefix).append(message).push_back('\n');
  write_all(STDERR_FILENO, line);

  // The temporary directory is shared with other users: a link planted at the log's name
  // is refused like any file that cannot be opened.
  const int fd = ::open(log_file_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  write_all(fd, std::string(message) + "\n");
  ::close(fd);
}

}  // namespace quolta::updater
