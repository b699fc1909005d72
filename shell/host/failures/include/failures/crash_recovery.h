// What a window does when its web process crashes: reload the page, unless crashes come so
// often that reloading would only crash again, and then show the "keeps crashing" page.
#pragma once

#include <chrono>
#include <deque>

#include <webkit2/webkit2.h>

#include "shell/config.h"

namespace quolta::shell {

// The count behind the decision, apart from the web view.
class CrashCount {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Next { reload, show_crash_page };

  // At most this many reloads after crashes within the window.
  static constexpr int max_reloads = 3;
  static constexpr auto window = std::chrono::seconds(60);

  // A crash at `now`. Crashes are counted over the window whatever the view shows; once the
  // crash page stands, a crash shows it again, until start_again().
  Next crashed(Clock::time_point now);
  // The user asked for the page again ("Try again"): a new count.
  void start_again();
  bool gave_up() const { return gave_up_; }

 private:
  std::deque<Clock::time_point> crashes_;
  std::deque<Clock::time_point> reloads_;
  bool gave_up_ = false;
};

// Watches `view`'s web process for as long as the view lives. Call before other handlers
// of the view's "decide-policy" signal are connected, so that it sees "Try again".
void attach_crash_recovery(WebKitWebView* view, const PermissionTable& permissions);

}  // namespace quolta::shell
