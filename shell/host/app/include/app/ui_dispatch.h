// Cross-thread messages to the UI thread: closures run on the GTK main context, in the
// order they were posted, one at a time. A post from the UI thread itself runs at once.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "common/error.h"

namespace quolta::shell {

class UiDispatch {
 public:
  // Call on the UI thread, before the event loop starts.
  UiDispatch();

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Runs `task` on the UI thread. Fails with "failed to send message to the webview" once
  // the event loop has ended.
  [[nodiscard]] common::Result<void> post(std::function<void()> task);

  // Called by the shell when its event loop has ended: later posts fail.
  void close() { open_.store(false); }
  bool is_open() const { return open_.load(); }

 private:
  std::thread::id ui_thread_;
  std::atomic<bool> open_{true};
};

}  // namespace quolta::shell
