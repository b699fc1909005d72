// When a page may send an address to the default browser. The browser is started for the
// user: a navigation the user's own click or key caused goes at once, but only one per
// press, so a page cannot turn one click into a storm of browser tabs. A hand-off without
// a fresh user gesture (a page's own redirect or script, a frame, a repeat within one
// gesture) goes only after the page has made none for a few seconds; the rest are dropped
// and one notice in the window counts them, as a browser's pop-up blocker does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "page/notices.h"

namespace quolta::shell {

// What caused the request being decided.
enum class HandoffCause {
  user_request,  // the user picked it from the client's own menu: always goes
  user_gesture,  // the engine says a click or key of the user's started it
  page,          // a page's script, a frame, a redirect: no user gesture
};

// The rule on its own, with the time handed in.
class HandoffRule {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a page must have asked for no hand-off before one without a gesture goes.
  static constexpr auto quiet_period = std::chrono::seconds(5);

  // The user pressed a key or a mouse button in the page: the next gesture hand-off may go.
  void user_input() { unspent_input_ = true; }
  // True when a hand-off of `cause` goes now; false when it is dropped (and counted).
  bool admit(HandoffCause cause, Clock::time_point now);
  unsigned dropped() const { return dropped_; }
  // A new page: the dropped ones so far were another page's.
  void forget_dropped() { dropped_ = 0; }

 private:
  bool unspent_input_ = false;
  std::optional<Clock::time_point> last_attempt_;
  unsigned dropped_ = 0;
};

// The rule for one window: it watches the user's presses in the web view and tells about
// dropped hand-offs in the window's notices.
class BrowserHandoff {
 public:
  BrowserHandoff(WebKitWebView* view, Notices& notices);
  ~BrowserHandoff();
  BrowserHandoff(const BrowserHandoff&) = delete;
  BrowserHandoff& operator=(const BrowserHandoff&) = delete;

  // While one lives, hand-offs asked for are judged as caused by `cause`; with
  // `unless_deciding`, only when no other decision is under way.
  class Deciding {
   public:
    Deciding(BrowserHandoff* handoff, HandoffCause cause, bool unless_deciding = false);
    ~Deciding();
    Deciding(const Deciding&) = delete;
    Deciding& operator=(const Deciding&) = delete;

   private:
    BrowserHandoff* handoff_;
    std::optional<HandoffCause> previous_;
  };

  // True when the hand-off asked for now may go; a dropped one updates the notice.
  bool admit();

 private:
  static gboolean on_press(GtkWidget*, GdkEvent* event, gpointer self);

  WebKitWebView* view_;
  Notices& notices_;
  HandoffRule rule_;
  // Asked for outside any decision: judged as the page's own.
  std::optional<HandoffCause> deciding_;
  NoticeId notice_ = 0;
};

// Adds the rule to a window and its web view; it goes with the window.
void attach_browser_handoff(GtkWindow* window, WebKitWebView* view, Notices& notices);

// The rule of `window`, or null.
BrowserHandoff* browser_handoff_of(GtkWindow* window);

// The cause of a navigation action: a user gesture, or the page's own.
HandoffCause handoff_cause(WebKitNavigationAction* action);

}  // namespace quolta::shell
