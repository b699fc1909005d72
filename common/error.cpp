#include "common/error.h"

#include <cstring>
#include <fmt/format.h>

namespace quolta::common {

std::string os_error_text(int number) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  const char* description = strerror_r(number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, number);
}

}  // namespace quolta::common
