/*
 * Writes bytes with raw system calls: the line writer first tries one gathered write, then hands
 * what is left to the retry loop.
 */
#include "common/diagnostic.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace quolta::common {

bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a refusal too: retrying without progress could loop forever.
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void diagnostic_line(std::string_view text) noexcept {
  static constexpr char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(&line_feed), 1}};
  const ssize_t written = ::writev(STDERR_FILENO, parts, 2);
  if (written < 0 && errno != EINTR) return;
  // A short write (or an interrupted one): the rest goes after it, in order.
  const std::size_t done = written < 0 ? 0 : static_cast<std::size_t>(written);
  // With a 5-byte text, done = 3 leaves two bytes and the line feed, 5 only the line feed, 6
  // nothing.
  if (done < text.size() && !write_all(STDERR_FILENO, text.substr(done))) return;
  if (done <= text.size()) (void)write_all(STDERR_FILENO, std::string_view(&line_feed, 1));
}

}  // namespace quolta::common
