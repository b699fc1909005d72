// A window's web notifications on the desktop, sent to the desktop's notification server
// (org.freedesktop.Notifications) by the client itself, so that a click on one brings the
// window forward the way that server allows:
// - a server that hands out activation tokens (its ActivationToken signal) gets a
//   "default" action; the click's token presents the window, which the compositor grants;
// - GNOME Shell without tokens focuses the sender's window itself when a notification
//   without a "default" action is clicked; the click shows as the window taking the focus
//   around the time the server reports the notification dismissed (just after, on
//   Wayland), and only then is it the page's;
// - any other server gets a "default" action, and the click asks for the window with a
//   request of our own, as before.
// The page's onclick and onclose follow; a notification the page closes (or the engine, for
// a newer one of the same tag) leaves the desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

// How the server lets a click reach the window.
enum class NotificationClicks {
  token,             // ActivationToken before ActionInvoked "default"
  server_activates,  // GNOME Shell: no "default" action, the shell focuses the window
  plain,             // ActionInvoked "default" only
};

// Decided from the server's introspection data (does it have the ActivationToken signal?)
// and the name GetServerInformation gives.
NotificationClicks notification_clicks(bool has_activation_token_signal, const std::string& server_name);

class DesktopNotifications {
 public:
  // Brings `window` forward with a token (empty: none to give).
  using Presenter = std::function<void(GtkWindow* window, const std::string& token)>;

  // Null `bus`: there is no session bus, and show() shows nothing.
  DesktopNotifications(GtkWindow* window, GDBusConnection* bus, Presenter present);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Sends `notification` to the server; false when there is no server to send to.
  bool show(WebKitNotification* notification);

 private:
  struct Shown;
  void learn_server();
  void send(WebKitNotification* notification);
  void take_id(WebKitNotification* notification, GVariant* reply);
  void on_signal(const char* name, GVariant* parameters);
  void close_on_server(guint32 id);
  void window_focused();
  // GNOME Shell's click: the window took the focus around the notification's dismissal.
  void clicked_by_dismissal(guint32 id);
  // Off the desktop by the server's word: the page hears it closed.
  void forget(guint32 id);
  Shown* find(guint32 id);
  Shown* find(WebKitNotification* notification);
  void erase(Shown* shown);

  GtkWindow* window_;
  GDBusConnection* bus_;
  Presenter present_;
  guint subscription_ = 0;
  gulong activity_handler_ = 0;
  gulong state_handler_ = 0;
  gint64 last_focused_at_ = 0;  // monotonic time of the window's last focus; 0: none yet
  std::optional<NotificationClicks> clicks_;  // none: still asking the server
  bool asking_ = false;
  std::vector<WebKitNotification*> waiting_;  // shown before the server was known
  std::vector<std::unique_ptr<Shown>> shown_;
  // Cancelled when this goes: answers still under way find nobody.
  GCancellable* cancellable_;
};

}  // namespace quolta::shell
