/*
 * Runs a thread that sleeps until the nearest deadline and cancels the transfer once a limit is
 * broken: total time, connection time or bytes per window. The transfer side moves the deadlines
 * under the mutex and wakes the thread, while received bytes are counted in an atomic without
 * waking it. The first broken limit stores its reason and ends the thread.
 */
#include "transfer_watch.h"

#include <algorithm>

#include <fmt/format.h>

namespace quolta::update {

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{:g} s", static_cast<double>(ms) / 1000.0);
}

std::string byte_count_text(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024;
  // Zero divides evenly by every unit, so it is excluded here to read "0 bytes" instead of "0
  // GiB".
  if (bytes != 0 && bytes % (kib * kib * kib) == 0) return fmt::format("{} GiB", bytes / (kib * kib * kib));
  if (bytes != 0 && bytes % (kib * kib) == 0) return fmt::format("{} MiB", bytes / (kib * kib));
  if (bytes != 0 && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

TransferWatch::TransferWatch(GCancellable* cancellable, const Limits& limits)
    : cancellable_(G_CANCELLABLE(g_object_ref(cancellable))), limits_(limits) {
  thread_ = std::thread([this] { watch(); });
}

// The thread is joined before the reference is dropped, since it may still be cancelling through
// it.
TransferWatch::~TransferWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  g_object_unref(cancellable_);
}

void TransferWatch::connecting() {
  {
    std::lock_guard lock(mutex_);
    connect_deadline_ = Clock::now() + limits_.connect;
  }
  changed_.notify_all();
}

void TransferWatch::connected() {
  {
    std::lock_guard lock(mutex_);
    connect_deadline_.reset();
    // Only the first connection opens the window; later calls leave a running one alone.
    if (limits_.rate && !window_end_) {
      window_end_ = Clock::now() + limits_.rate->window;
      received_at_window_start_ = received_.load(std::memory_order_relaxed);
    }
  }
  changed_.notify_all();
}

std::optional<std::string> TransferWatch::verdict() const {
  std::lock_guard lock(mutex_);
  return verdict_;
}

// Runs with mutex_ held. Handlers of the cancelled signal run inside this call, so they must not
// call back into the watch.
void TransferWatch::cancel_because(std::string reason) {
  verdict_ = std::move(reason);
  g_cancellable_cancel(cancellable_);
}

void TransferWatch::watch() {
  std::unique_lock lock(mutex_);
  const std::optional<Clock::time_point> overall_deadline =
      limits_.overall ? std::optional(started_ + *limits_.overall) : std::nullopt;
  while (!stopping_ && !verdict_) {
    const auto now = Clock::now();
    if (overall_deadline && now >= *overall_deadline) {
      cancel_because(fmt::format("no complete answer within {}", duration_text(*limits_.overall)));
      break;
    }
    if (connect_deadline_ && now >= *connect_deadline_) {
      cancel_because(fmt::format("could not connect within {}", duration_text(limits_.connect)));
      break;
    }
    if (window_end_ && now >= *window_end_) {
      const std::uint64_t total = received_.load(std::memory_order_relaxed);
      const auto window_ms = static_cast<std::uint64_t>(limits_.rate->window.count());
      // Cross-multiplied to avoid rounding: 1024 bytes/s over 60000 ms needs 61440 bytes, and
      // exactly that many passes.
      if ((total - received_at_window_start_) * 1000 < limits_.rate->bytes_per_second * window_ms) {
        cancel_because(fmt::format("the transfer was slower than {}/s for {}",
                                   byte_count_text(limits_.rate->bytes_per_second),
                                   duration_text(limits_.rate->window)));
        break;
      }
      received_at_window_start_ = total;
      window_end_ = now + limits_.rate->window;
    }
    // Sleeps until the earliest deadline set; after any wake-up the loop checks them all again.
    std::optional<Clock::time_point> next;
    for (const auto& deadline : {overall_deadline, connect_deadline_, window_end_})
      if (deadline && (!next || *deadline < *next)) next = deadline;
    if (next)
      changed_.wait_until(lock, *next);
    else
      changed_.wait(lock);
  }
}

}  // namespace quolta::update
