#include "updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/diagnostic.h"

namespace quolta::updater {
namespace {

constexpr std::string_view stderr_prefix = "quolta-updater: ";
constexpr std::string_view file_name = "quolta-updater.log";

// The log file opened for appending, or -1. The temporary directory is shared with other
// users, so whatever may be planted at the log's name is refused rather than written to:
// a link is not followed, and anything but a regular file (a FIFO without a reader would
// block the open, one with a reader would swallow the lines; a device or terminal) is
// opened without blocking, looked at and closed again.
int open_log_file() {
  const int fd = ::open(log_file_path().c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string log_file_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir ? tmpdir : "/tmp";
  if (dir.empty()) return std::string(file_name);
  return dir.back() == '/' ? dir + std::string(file_name) : dir + "/" + std::string(file_name);
}

void log(std::string_view message) noexcept {
  try {
    common::diagnostic_line(std::string(stderr_prefix).append(message));
    const std::string file_line = std::string(message).append("\n");
    const int fd = open_log_file();
    if (fd < 0) return;
    (void)common::write_all(fd, file_line);
    ::close(fd);
  } catch (...) {
    // Only memory can run out here: the message is dropped like any line that cannot be
    // written.
  }
}

}  // namespace quolta::updater
