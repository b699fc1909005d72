// One owned file descriptor, closed when its owner goes.
#pragma once

#include "common/error.h"

namespace quolta::common {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now and reports what close() said (a delayed write error shows up here).
  [[nodiscard]] Result<void> close();

 private:
  int fd_;
};

}  // namespace quolta::common
