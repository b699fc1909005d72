/*
 * Creates, fills, copies and flushes files with plain POSIX calls, returning a failed call's errno
 * as the error, except in the directory flush, which reports nothing.
 */
#include "install_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quolta::update {

common::Result<UniqueFd> create_new_file(const std::filesystem::path& path) {
  // With O_EXCL an existing name, even a dangling symbolic link, makes the open fail, so nothing
  // already there is overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return common::fail_os(errno);
  return UniqueFd(fd);
}

common::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return common::fail_os(errno);
    }
    // write() may take fewer bytes than asked: if 60 of 100 are written, the next pass sends the
    // remaining 40.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

common::Result<void> sync_and_close(UniqueFd& file) {
  // Flush before closing, because close() alone does not promise that the data has reached the
  // disk.
  if (::fsync(file.get()) != 0) return common::fail_os(errno);
  return file.close();
}

common::Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return common::fail_os(errno);
  auto target = create_new_file(to);
  if (!target) return std::unexpected(target.error());
  std::array<std::uint8_t, 1 << 16> buffer;
  for (;;) {
    ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return common::fail_os(errno);
    }
    if (count == 0) break;
    if (auto written = write_all(target->get(), std::span(buffer.data(), static_cast<std::size_t>(count)));
        !written)
      return written;
  }
  return sync_and_close(*target);
}

void sync_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace quolta::update
