#include "browsing/browser_handoff.h"

#include "common/diagnostic.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

constexpr const char* browser_handoff_key = "quolta-browser-handoff";

}  // namespace

bool HandoffRule::admit(HandoffCause cause, Clock::time_point now) {
  if (cause == HandoffCause::user_request) return true;
  const auto previous = last_attempt_;
  last_attempt_ = now;
  // One hand-off per press: the engine calls every navigation a script starts while the
  // click is handled a gesture, so the press itself is what is spent.
  if (cause == HandoffCause::user_gesture && unspent_input_) {
    unspent_input_ = false;
    return true;
  }
  // Every attempt, dropped or not, starts the quiet period again: a page that keeps asking
  // gets nothing more until it stops.
  if (!previous || now - *previous >= quiet_period) return true;
  ++dropped_;
  return false;
}

BrowserHandoff::BrowserHandoff(WebKitWebView* view, Notices& notices) : view_(view), notices_(notices) {
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_press), this);
  // The count is the page's: another page starts with none.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<BrowserHandoff*>(data);
                     if (event != WEBKIT_LOAD_COMMITTED || !self->notice_) return;
                     self->notices_.close(self->notice_);
                     self->notice_ = 0;
                     self->rule_.forget_dropped();
                   }),
                   this);
}

BrowserHandoff::~BrowserHandoff() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean BrowserHandoff::on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  // Only what the user did: a page cannot make the window get a press.
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
    static_cast<BrowserHandoff*>(data)->rule_.user_input();
  return FALSE;
}

BrowserHandoff::Deciding::Deciding(BrowserHandoff* handoff, HandoffCause cause, bool unless_deciding)
    : handoff_(handoff) {
  if (!handoff_) return;
  previous_ = handoff_->deciding_;
  if (!unless_deciding || !previous_) handoff_->deciding_ = cause;
}

BrowserHandoff::Deciding::~Deciding() {
  if (handoff_) handoff_->deciding_ = previous_;
}

bool BrowserHandoff::admit() {
  if (rule_.admit(deciding_.value_or(HandoffCause::page), HandoffRule::Clock::now())) return true;
  notice_ = notices_.update(notice_, GTK_MESSAGE_WARNING,
                            common::translated_plural("Quolta stopped this page from opening your browser {} time",
                                                      "Quolta stopped this page from opening your browser {} times",
                                                      rule_.dropped(), rule_.dropped()));
  return false;
}

void attach_browser_handoff(GtkWindow* window, WebKitWebView* view, Notices& notices) {
  auto* handoff = new BrowserHandoff(view, notices);
  g_object_set_data(G_OBJECT(window), browser_handoff_key, handoff);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                     g_object_set_data(G_OBJECT(window), browser_handoff_key, nullptr);
                     delete static_cast<BrowserHandoff*>(data);
                   }),
                   handoff);
}

BrowserHandoff* browser_handoff_of(GtkWindow* window) {
  return window ? static_cast<BrowserHandoff*>(g_object_get_data(G_OBJECT(window), browser_handoff_key)) : nullptr;
}

HandoffCause handoff_cause(WebKitNavigationAction* action) {
  return action && webkit_navigation_action_is_user_gesture(action) ? HandoffCause::user_gesture : HandoffCause::page;
}

}  // namespace quolta::shell
