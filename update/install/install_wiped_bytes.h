// A byte buffer for secrets (a typed password): every storage it stops using is wiped first.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace quolta::update {

class WipedBytes {
 public:
  WipedBytes() = default;
  WipedBytes(WipedBytes&& other) noexcept;
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes();

  // Grows by moving to new storage and wiping the old, so no stale copy is left behind.
  void append(std::span<const char> bytes);
  void append(std::string_view text) { append(std::span(text.data(), text.size())); }
  void clear();

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  void wipe_and_release();

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quolta::update
