/*
 * Keeps bytes in one heap block that is overwritten with zeros before it is given up, whether by
 * growth, move assignment or destruction. All three go through wipe_and_release, which relies on
 * clear to do the overwriting.
 */
#include "install_wiped_bytes.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace quolta::update {

// The source is left with no storage and zero size and capacity, so it can be appended to again.
WipedBytes::WipedBytes(WipedBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    wipe_and_release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

WipedBytes::~WipedBytes() { wipe_and_release(); }

void WipedBytes::append(std::span<const char> bytes) {
  if (size_ + bytes.size() > capacity_) {
    // At least doubling keeps repeated small appends cheap: one byte added to a full 64 gives 128,
    // while 200 bytes added to an empty buffer give exactly 200.
    std::size_t capacity = std::max({std::size_t{64}, capacity_ * 2, size_ + bytes.size()});
    auto grown = std::make_unique<char[]>(capacity);
    std::copy_n(data_.get(), size_, grown.get());
    // Saved because wipe_and_release sets size_ to 0.
    std::size_t size = size_;
    wipe_and_release();
    data_ = std::move(grown);
    size_ = size;
    capacity_ = capacity;
  }
  std::copy(bytes.begin(), bytes.end(), data_.get() + size_);
  size_ += bytes.size();
}

void WipedBytes::clear() {
  if (data_) ::explicit_bzero(data_.get(), capacity_);
  size_ = 0;
}

void WipedBytes::wipe_and_release() {
  clear();
  data_.reset();
  capacity_ = 0;
}

}  // namespace quolta::update
