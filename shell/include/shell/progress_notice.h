// A notice with a progress bar at the bottom of a window, for long work done on a
// background thread (an update's download): opened, moved on and closed from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"

namespace quolta::shell {

class ProgressNotice {
 public:
  // Opens the notice in the window labelled `window_label`, saying `text` over a pulsing
  // bar. Nothing shows when there is no such window (or no event loop any more).
  ProgressNotice(AppHandle app, std::string window_label, std::string text);
  // Closes the notice.
  ~ProgressNotice();
  ProgressNotice(const ProgressNotice&) = delete;
  ProgressNotice& operator=(const ProgressNotice&) = delete;

  // "{text} 12.3 MB of 100.0 MB" with the bar at that fraction; without a total the
  // bytes alone and a pulsing bar. The window shows the latest a few times a second.
  void progress(std::uint64_t done, std::optional<std::uint64_t> total);
  // Says `text` over a pulsing bar: the next step, of unknown length.
  void stage(std::string text);
  // Leaves an error notice saying `text` in its place, which stays until the user closes it.
  void fail(std::string text);

 private:
  struct Shown;

  AppHandle app_;
  std::shared_ptr<Shown> shown_;  // touched on the UI thread only
  std::string text_;
};

}  // namespace quolta::shell
