// Errors as values: every failure carries the text that is shown or logged where it ends.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quolta::common {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The operating system's description of errno `number` in the form "{} (os error {})".
std::string os_error_text(int number);

// A failure carrying os_error_text(number).
inline std::unexpected<Error> fail_os(int number) { return fail(os_error_text(number)); }

}  // namespace quolta::common
