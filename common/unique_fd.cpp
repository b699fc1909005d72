#include "common/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace quolta::common {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> UniqueFd::close() {
  // Linux releases the descriptor even when close() fails, so it is never retried.
  if (::close(release()) != 0 && errno != EINTR) return fail_os(errno);
  return {};
}

}  // namespace quolta::common
