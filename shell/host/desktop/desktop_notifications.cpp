/*
 * Shows web notifications through the session bus's notification server and tells the page of
 * clicks and closings. show() queues them until learn_server() knows how the server reports
 * clicks; send() then records each in shown_ and calls Notify, and take_id() stores the id by
 * which on_signal() matches the server's signals. A closing by the page goes on to the server, one
 * by the server goes to the page through forget(). Where the server activates the window itself, a
 * dismissal close in time to a focus change is taken for a click.
 */
#include "desktop/desktop_notifications.h"

#include <algorithm>

#include "common/i18n.h"

namespace quolta::shell {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
// The action key a server invokes for a click on the notification itself, not on a button.
constexpr const char* default_action = "default";
constexpr guint32 dismissed_by_user = 2;  // NotificationClosed's reason for a user's close
// A call that runs out of time fails like any other: its callback gets no reply and goes on with
// an empty name, no token signal or id 0.
constexpr int call_timeout_ms = 5000;
// GNOME Shell reports a clicked notification dismissed a moment before the compositor gives
// the window the focus (seen on Wayland: 15-20 ms); a dismissal is a click when the focus
// follows within the first time, or came no longer than the second before it.
constexpr guint focus_after_click_ms = 1500;
constexpr gint64 focus_before_click_ms = 250;

// True once the destructor has cancelled the calls. Callbacks hold a plain pointer to the object,
// so they ask this before touching it; no error at all gives false.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

NotificationClicks notification_clicks(bool has_activation_token_signal, const std::string& server) {
  // The signal outweighs the name: a "gnome-shell" that announces ActivationToken is handled as
  // token. An empty name, left by a failed question, ends as plain.
  if (has_activation_token_signal) return NotificationClicks::token;
  if (server == "gnome-shell") return NotificationClicks::server_activates;
  return NotificationClicks::plain;
}

// One notification from send() until erase(). Several records can have id 0 at once, each waiting
// for its Notify reply, so until then a record is found by its notification.
struct DesktopNotifications::Shown {
  WebKitNotification* notification = nullptr;  // held while it is on the desktop
  guint32 id = 0;                               // the server's; 0 until it answers
  std::string token;                            // from the server's ActivationToken
  bool page_closed = false;                     // before the server answered
  guint dismissed_timer = 0;                    // dismissed; waiting to see whether clicked
  // 0 once disconnected, so erase() does not disconnect it a second time.
  gulong closed_handler = 0;
};

DesktopNotifications::DesktopNotifications(GtkWindow* window, GDBusConnection* bus, Presenter present)
    : window_(window),
      bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      present_(std::move(present)),
      cancellable_(g_cancellable_new()) {
  // Without a bus nothing is connected, and show() turns every notification down.
  if (!bus_) return;
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, server_name, server_interface, nullptr, server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
         gpointer self) { static_cast<DesktopNotifications*>(self)->on_signal(name, parameters); },
      this, nullptr);
  // The compositor's focus shows in the window's state; an X server's as GTK's active window.
  activity_handler_ = g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*,
                                                                                    gpointer data) {
    if (gtk_window_is_active(GTK_WINDOW(window))) static_cast<DesktopNotifications*>(data)->window_focused();
  }), this);
  state_handler_ = g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*,
                                                                                  GdkEventWindowState* event,
                                                                                  gpointer data) -> gboolean {
    // Both masks are needed: maximizing a focused window also reports it as focused, but without
    // that bit among the changes. One focus may arrive through both handlers; the second time
    // finds no dismissal waiting and only renews the time.
    if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) && (event->new_window_state & GDK_WINDOW_STATE_FOCUSED))
      static_cast<DesktopNotifications*>(data)->window_focused();
    return FALSE;
  }), this);
}

DesktopNotifications::~DesktopNotifications() {
  // Comes first so that calls still under way end as cancelled; their callbacks run later and then
  // free only their own data.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (activity_handler_) g_signal_handler_disconnect(window_, activity_handler_);
  if (state_handler_) g_signal_handler_disconnect(window_, state_handler_);
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  while (!shown_.empty()) erase(shown_.back().get());
  for (WebKitNotification* notification : waiting_) g_object_unref(notification);
  // Released last, since unsubscribing above still needs the connection.
  if (bus_) g_object_unref(bus_);
}

// True means taken on, not yet visible: if the server refuses it later, the page hears it closed.
bool DesktopNotifications::show(WebKitNotification* notification) {
  if (!bus_) return false;
  if (clicks_) {
    send(notification);
  } else {
    // The queue's own reference, dropped after send() has taken its own, or in the destructor.
    waiting_.push_back(WEBKIT_NOTIFICATION(g_object_ref(notification)));
    learn_server();
  }
  return true;
}

// Asks the server's name, then whether it hands out activation tokens; the notifications
// shown meanwhile go out once that is known.
void DesktopNotifications::learn_server() {
  // One inquiry serves all: notifications shown while it runs only join the queue.
  if (asking_) return;
  asking_ = true;
  g_dbus_connection_call(
      bus_, server_name, server_path, server_interface, "GetServerInformation", nullptr,
      G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // Must stay ahead of any use of `data`, because the object may be gone by now.
        if (cancelled(error)) return;
        auto* self = static_cast<DesktopNotifications*>(data);
        const char* name = "";
        if (reply) g_variant_get(reply, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
        // Copies the name, which points into `reply` and would not outlast this callback. The pair
        // is freed by the inner callback on every path, cancelled or not.
        auto* server = new std::pair<DesktopNotifications*, std::string>(self, name);
        g_dbus_connection_call(
            self->bus_, server_name, server_path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, self->cancellable_,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::pair<DesktopNotifications*, std::string>> server(
                  static_cast<std::pair<DesktopNotifications*, std::string>*>(data));
              g_autoptr(GError) error = nullptr;
              g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
              if (cancelled(error)) return;
              bool has_token_signal = false;
              // No reply or unreadable XML leaves the flag false, and the server's name alone
              // decides.
              if (reply) {
                const char* xml = nullptr;
                g_variant_get(reply, "(&s)", &xml);
                if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
                  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, server_interface);
                  has_token_signal = info && g_dbus_interface_info_lookup_signal(info, "ActivationToken");
                  g_dbus_node_info_unref(node);
                }
              }
              DesktopNotifications* self = server->first;
              // Set before the queue is emptied, so a notification shown from here on goes
              // straight to send().
              self->clicks_ = notification_clicks(has_token_signal, server->second);
              self->asking_ = false;
              auto waiting = std::move(self->waiting_);
              self->waiting_.clear();
              for (WebKitNotification* notification : waiting) {
                self->send(notification);
                g_object_unref(notification);
              }
            },
            server);
      },
      this);
}

DesktopNotifications::Shown* DesktopNotifications::find(guint32 id) {
  // 0 finds nothing; otherwise it would match the first record still waiting for its id.
  const auto found = std::ranges::find_if(shown_, [&](const auto& shown) { return id && shown->id == id; });
  return found == shown_.end() ? nullptr : found->get();
}

DesktopNotifications::Shown* DesktopNotifications::find(WebKitNotification* notification) {
  const auto found = std::ranges::find_if(shown_, [&](const auto& shown) { return shown->notification == notification; });
  return found == shown_.end() ? nullptr : found->get();
}

// Frees the record, so `shown` must not be used afterwards. The timer and the handler go first
// because both would lead back to it, and the handler can only be removed while the notification
// is still held.
void DesktopNotifications::erase(Shown* shown) {
  if (shown->dismissed_timer) g_source_remove(shown->dismissed_timer);
  if (shown->closed_handler) g_signal_handler_disconnect(shown->notification, shown->closed_handler);
  g_object_unref(shown->notification);
  std::erase_if(shown_, [&](const auto& kept) { return kept.get() == shown; });
}

void DesktopNotifications::close_on_server(guint32 id) {
  // Nobody waits for the result, and no cancellable is given, so the request is still carried out
  // if this object goes right after.
  g_dbus_connection_call(bus_, server_name, server_path, server_interface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr,
                         nullptr);
}

void DesktopNotifications::send(WebKitNotification* notification) {
  // (One with the tag of another: the engine closes the other first.)
  auto shown = std::make_unique<Shown>();
  shown->notification = WEBKIT_NOTIFICATION(g_object_ref(notification));
  // The page closed it (or the engine did): it leaves the desktop.
  shown->closed_handler = g_signal_connect(notification, "closed", G_CALLBACK(+[](WebKitNotification* closed,
                                                                                  gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    Shown* shown = self->find(closed);
    if (!shown) return;
    g_signal_handler_disconnect(closed, shown->closed_handler);
    shown->closed_handler = 0;
    // Without an id there is nothing to name to the server yet. The record stays, and take_id()
    // closes the notification when the reply comes.
    if (!shown->id) {
      shown->page_closed = true;  // closed on the server once it gives the id
      return;
    }
    self->close_on_server(shown->id);
    self->erase(shown);
  }), this);
  // Recorded before the call, so that take_id() and the "closed" handler can find it.
  shown_.push_back(std::move(shown));

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // A server that activates the window itself gets no action: its clicks are recognised in
  // on_signal() from dismissal and focus instead.
  if (clicks_ != NotificationClicks::server_activates) {
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", _("Open"));
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const char* app_id = g_get_prgname() ? g_get_prgname() : "";
  if (*app_id) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id));
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const char* app_name = g_get_application_name();
  using Sent = std::pair<DesktopNotifications*, WebKitNotification*>;
  // 0 as the id to replace always asks for a new notification, and -1 leaves the time it stays up
  // to the server. The program name also serves as the icon name.
  g_dbus_connection_call(
      bus_, server_name, server_path, server_interface, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name ? app_name : "", 0u, app_id, title ? title : "",
                    body ? body : "", &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        // Carries its own reference, so the pointer stays valid for the lookup even if the record
        // was erased meanwhile. It is dropped below on the cancelled path as well.
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        WebKitNotification* notification = sent->second;
        if (!cancelled(error)) sent->first->take_id(notification, reply);
        g_object_unref(notification);
      },
      new Sent(this, WEBKIT_NOTIFICATION(g_object_ref(notification))));
}

void DesktopNotifications::take_id(WebKitNotification* notification, GVariant* reply) {
  Shown* shown = find(notification);
  if (!shown) return;  // taken over by one of the same tag
  guint32 id = 0;
  if (reply) g_variant_get(reply, "(u)", &id);
  if (shown->page_closed) {
    // The page closed it while Notify was under way. With id 0 it never appeared, so there is
    // nothing to take down.
    if (id) close_on_server(id);
    erase(shown);
  } else if (!id) {
    // Not shown (the server refused it): the page hears it closed.
    webkit_notification_close(notification);
    // `shown` is still valid: if the close above brings in the "closed" handler, that sees id 0,
    // sets page_closed and leaves the record alone.
    erase(shown);
  } else {
    shown->id = id;
  }
}

void DesktopNotifications::on_signal(const char* name, GVariant* parameters) {
  // g_variant_get needs exactly the type its format names, so each branch checks it first and a
  // signal of another shape is ignored.
  if (g_strcmp0(name, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    // Kept for the ActionInvoked that follows; if none came before it, the window is presented
    // with an empty token.
    if (Shown* shown = find(id)) shown->token = token;
  } else if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    Shown* shown = find(id);
    if (!shown || g_strcmp0(action, default_action) != 0) return;
    // Copied because the page's reaction to the click may close the notification and erase the
    // record.
    const std::string token = shown->token;
    webkit_notification_clicked(shown->notification);
    present_(window_, token);
  } else if (g_strcmp0(name, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    Shown* shown = find(id);
    if (!shown) return;
    // GNOME Shell focuses the window for a click and reports the notification dismissed;
    // a dismissal alone leaves the window as it was.
    if (clicks_ != NotificationClicks::server_activates || reason != dismissed_by_user) return forget(id);
    // The clock counts microseconds, hence the division. Focus gained 100 ms ago makes this a
    // click at once; at 400 ms it is too old, and the timer below waits for a new one. A
    // last_focused_at_ of 0 means no focus has been seen.
    const gint64 focused_ago_ms = (g_get_monotonic_time() - last_focused_at_) / 1000;
    if (last_focused_at_ && focused_ago_ms <= focus_before_click_ms) return clicked_by_dismissal(id);
    // A repeated signal for the same id does not start a second timer.
    if (shown->dismissed_timer) return;
    using Dismissed = std::pair<DesktopNotifications*, guint32>;
    // Given the id rather than the record, which may be gone when the time is up. The pair is
    // freed with the timer, whether it fires or is removed.
    shown->dismissed_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, focus_after_click_ms,
        [](gpointer data) -> gboolean {
          const auto [self, id] = *static_cast<Dismissed*>(data);
          // Zeroed before forget(), so that erase() does not remove the source now running; the
          // return value ends it.
          if (Shown* shown = self->find(id)) shown->dismissed_timer = 0;
          self->forget(id);  // no focus came: only dismissed
          return G_SOURCE_REMOVE;
        },
        new Dismissed(this, id), [](gpointer data) { delete static_cast<Dismissed*>(data); });
  }
}

void DesktopNotifications::window_focused() {
  last_focused_at_ = g_get_monotonic_time();
  // Ids are gathered first, because clicked_by_dismissal() erases from shown_ and would upset a
  // loop over it.
  std::vector<guint32> clicked;
  for (auto& shown : shown_) {
    if (shown->dismissed_timer) clicked.push_back(shown->id);
  }
  for (const guint32 id : clicked) clicked_by_dismissal(id);
}

void DesktopNotifications::clicked_by_dismissal(guint32 id) {
  // The click is reported before the close. forget() looks the id up again, since the page's
  // reaction may already have erased the record.
  if (Shown* shown = find(id)) webkit_notification_clicked(shown->notification);
  forget(id);
}

// Off the desktop: the page hears it closed.
void DesktopNotifications::forget(guint32 id) {
  Shown* shown = find(id);
  if (!shown) return;
  // Outlives the record's reference, which erase() drops. erase() also disconnects the "closed"
  // handler, so closing for the page does not send a CloseNotification back to the server.
  WebKitNotification* notification = WEBKIT_NOTIFICATION(g_object_ref(shown->notification));
  erase(shown);
  webkit_notification_close(notification);
  g_object_unref(notification);
}

}  // namespace quolta::shell
