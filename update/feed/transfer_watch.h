// Time limits for one HTTP transfer, watched from a thread of their own: a transfer that
// breaks one is cancelled through its GCancellable, and the watch says which limit it was.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "update/http.h"

namespace quolta::update {

class TransferWatch {
 public:
  struct Limits {
    std::optional<std::chrono::milliseconds> overall;  // from the start to the last byte
    std::chrono::milliseconds connect;                 // from each connection attempt to its completion
    std::optional<MinimumRate> rate;                   // over each window once connected
  };

  TransferWatch(GCancellable* cancellable, const Limits& limits);
  ~TransferWatch();
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // A request goes out and may have to connect first.
  void connecting();
  // The connection is up, or the response head arrived on one already open.
  void connected();
  // `count` more body bytes arrived (cheap; called from the transfer's thread).
  void received(std::size_t count) { received_.fetch_add(count, std::memory_order_relaxed); }

  // Why the transfer was cancelled, when the watch cancelled it.
  std::optional<std::string> verdict() const;

 private:
  using Clock = std::chrono::steady_clock;
  void watch();
  void cancel_because(std::string reason);

  GCancellable* cancellable_;
  const Limits limits_;
  const Clock::time_point started_ = Clock::now();
  std::atomic<std::uint64_t> received_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::optional<Clock::time_point> connect_deadline_;
  std::optional<Clock::time_point> window_end_;
  std::uint64_t received_at_window_start_ = 0;
  std::optional<std::string> verdict_;
  std::thread thread_;
};

// "60 s", "1.5 s", "250 ms".
std::string duration_text(std::chrono::milliseconds duration);
// "1 MiB", "512 KiB", "1000 bytes": the largest binary unit that divides `bytes`.
std::string byte_count_text(std::uint64_t bytes);

}  // namespace quolta::update
