// Diagnostic output that never fails towards its caller: a line on standard error, or
// text appended to a descriptor, with a refused or short write simply dropped.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quolta::common {

// Writes all of `text` to `fd`, going on after short writes and interruptions. False when
// the descriptor refused the rest (closed, full disk, broken pipe); nothing is thrown.
bool write_all(int fd, std::string_view text) noexcept;

// Writes `text` and a line feed to standard error as one write where the system allows,
// so that lines of concurrent threads do not interleave. Allocates nothing; a failure is
// ignored.
void diagnostic_line(std::string_view text) noexcept;

// The line formatted as fmt::format does, written by diagnostic_line. When memory runs out
// for it, the line is dropped.
template <class... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    diagnostic_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

}  // namespace quolta::common
