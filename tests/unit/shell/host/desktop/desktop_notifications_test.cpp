// A page's notifications go to the desktop's notification server on a private session bus,
// served here by a stand-in that answers as the real servers do: one that hands out
// activation tokens, GNOME Shell 43 (none; it focuses the window itself when a
// notification without a "default" action is clicked), and a plain one. A click reaches
// the page's onclick and brings the window forward as that server allows; the page's
// close (and the engine's, for a newer one of the same tag) and the server's close are each
// heard by the other side.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/desktop_notifications.h"
#include "gui_support.h"

namespace quolta::shell {
namespace {

using quolta::testing::iterate_until;
using quolta::testing::run_in_page;

// Runs DesktopNotifications between a real web page and a fake notification server, each on its
// own connection to a private bus. A page's notification travels through the show-notification
// signal to the server's Notify method, and the tests then emit server signals and read what the
// page heard and which tokens the window was presented with. Everything is asynchronous, so each
// step waits in the main loop for the one before it. The server has to own its name before a
// window is built.
constexpr const char* path = "/org/freedesktop/Notifications";
// Serves both as the interface and as the bus name the fake server owns.
constexpr const char* interface = "org.freedesktop.Notifications";

// The flag changes only this description: the ActivationToken signal is declared or left out. That
// and the server's name are the two facts by which the kinds of server differ here.
std::string server_xml(bool with_tokens) {
  return std::string(R"(<node><interface name="org.freedesktop.Notifications">
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>)") +
         (with_tokens ? R"(<signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>)" : "") +
         "</interface></node>";
}

// The server's side of the bus: what it was asked, and the signals it sends.
struct FakeServer {
  // What one Notify call carried, copied out so that it outlives the message.
  struct Notified {
    guint32 id;
    std::string summary;
    std::vector<std::string> actions;
    std::string desktop_entry;
  };

  FakeServer(const std::string& address, const std::string& name, bool with_tokens) : name(name) {
    // A connection separate from the client's, so calls and signals really cross the bus. The
    // second flag makes it register with the bus daemon, without which it could not own a name.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node = g_dbus_node_info_new_for_xml(server_xml(with_tokens).c_str(), nullptr);
    // Lambdas without captures convert to the C callbacks GDBus expects, and the server itself
    // arrives as the user data. The two null entries are the property getter and setter, as the
    // interface declares no properties.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<FakeServer*>(data)->answer(method, parameters, invocation);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the methods already there.
    g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is granted later, from the main loop; owned turns true then, and the fixture's
    // server() waits for it.
    g_bus_own_name_on_connection(connection, interface, G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; },
                                 nullptr, &owned, nullptr);
  }
  ~FakeServer() {
    g_dbus_node_info_unref(node);
    // Closing the connection also gives up the name and the registered object, so neither needs a
    // call of its own.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }

  // GDBus calls this from the main loop of the test's own thread, so the fields need no lock, but
  // a call is answered only while a test is turning the loop.
  void answer(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (g_str_equal(method, "GetServerInformation")) {
      // The first string is the server's name, by which the client tells GNOME Shell from the
      // others.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", name.c_str(), "test", "1", "1.2"));
    } else if (g_str_equal(method, "CloseNotification")) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      closed.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // Only Notify is left: GDBus itself rejects methods that the description does not declare.
      const char *summary = nullptr, *entry = nullptr;
      g_autoptr(GVariantIter) actions = nullptr;
      g_autoptr(GVariant) hints = nullptr;
      // The & formats borrow their strings from the message, so they are copied below before the
      // call returns. The iterator and the hints are new references, released by their autoptrs;
      // null skips an argument.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, nullptr, &actions,
                    &hints, nullptr);
      // Ids start at 1, as zero is no valid notification id. Each call gets a new one, even where
      // the page replaces a notification, so a replacement shows up as two entries and one close.
      Notified notified{++last_id, summary, {}, ""};
      const char* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notified.actions.push_back(action);
      // The entry stays an empty string when the hint is missing or is not a string.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notified.desktop_entry = entry;
      notifications.push_back(notified);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notified.id));
    }
  }

  // Without a destination the signal goes to every subscriber on the bus. The floating variant
  // that the callers pass in is consumed here.
  void emit(const char* signal, GVariant* parameters) const {
    g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, parameters, nullptr);
  }

  std::string name;
  GDBusConnection* connection;
  GDBusNodeInfo* node;
  bool owned = false;
  guint32 last_id = 0;
  std::vector<Notified> notifications;
  std::vector<guint32> closed;
};

// A page allowed to notify, whose notifications go through DesktopNotifications; what the
// page hears ends up in its title.
class NotifyingWindow {
 public:
  // Returns only once the page is loaded and holds the permission, so a test can call show() right
  // away. The bus connection is borrowed and has to outlive the window.
  explicit NotifyingWindow(GDBusConnection* bus) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    notifications_ = std::make_unique<DesktopNotifications>(
        window_, bus, [this](GtkWindow* window, const std::string& token) {
          // Only records the token in place of raising the window, so the tests can tell no
          // request at all from a request with an empty token.
          if (window == window_) presented.push_back(token);
        });
    g_signal_connect(view_, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                                                  gpointer) -> gboolean {
      // Grants everything without a question, as the asking is not what is tested here.
      webkit_permission_request_allow(request);
      return TRUE;
    }), nullptr);
    g_signal_connect(view_, "show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification,
                                                                 gpointer data) -> gboolean {
      // The result goes back to WebKit and tells it whether the notification has been taken over
      // or is left to the engine.
      return static_cast<DesktopNotifications*>(data)->show(notification);
    }), notifications_.get());
    gtk_widget_show_all(GTK_WIDGET(window_));
    bool loaded = false;
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
      if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
    }), &loaded);
    // The page logs its click and close events in order in one array and keeps its newest
    // notification in window.last for close_last().
    webkit_web_view_load_html(view_,
                              "<!DOCTYPE html><title>page</title><script>"
                              "window.heard = [];"
                              "function show(tag) { const n = new Notification('Saved', {body: 'x', tag});"
                              "  n.onclick = () => heard.push('click'); n.onclose = () => heard.push('close');"
                              "  window.last = n; }"
                              "</script>",
                              "https://app.quolta.app/app");
    iterate_until([&] { return loaded; });
    // The handler points at a local variable, so it is found by that pointer and removed before
    // the constructor returns.
    g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    // The explicit empty result keeps the script from waiting on the promise; the next line polls
    // for the answer instead.
    run_in_page(view_, "Notification.requestPermission().then(a => window.answer = a); return '';");
    iterate_until([&] { return run_in_page(view_, "return window.answer || '';") == "granted"; });
  }
  ~NotifyingWindow() {
    // Ended first, while the window it was given still exists; the view with the signal handler
    // that points to it goes right after.
    notifications_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }

  // Dumping the tag as JSON gives a quoted and escaped string literal for the script. An empty tag
  // counts as none, so two plain show() calls make two notifications and neither replaces the
  // other.
  void show(const std::string& tag = "") const {
    run_in_page(view_, "show(" + nlohmann::json(tag).dump() + "); return '';");
  }
  void close_last() const { run_in_page(view_, "last.close(); return '';"); }
  std::string heard() const { return run_in_page(view_, "return heard.join(' ');").get<std::string>(); }
  // The window gets the keyboard focus of the display, as from a window manager.
  void activate() const { quolta::testing::give_focus(window_); }

  std::vector<std::string> presented;

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  std::unique_ptr<DesktopNotifications> notifications_;
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(quolta::testing::init_gui()) << "no display (run under Xvfb)"; }

  // Each test gets a bus daemon of its own, so no name or notification is left over from the one
  // before.
  DesktopNotificationsTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    // The private bus takes the display away from the environment; the web process needs it.
    const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    g_test_dbus_up(bus_);
    if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    address_ = g_test_dbus_get_bus_address(bus_);
    // Opened by address because g_bus_get would hand out one connection shared by the whole
    // process, and that would not follow the change of bus from test to test.
    client_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~DesktopNotificationsTest() override {
    // The servers and windows are locals of the test bodies and already gone by now; the client's
    // connection ends next and the daemon last.
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::unique_ptr<FakeServer> server(const std::string& name, bool with_tokens) {
    auto server = std::make_unique<FakeServer>(address_, name, with_tokens);
    // Waits for the name, so that the client does not look for a server that is not there yet.
    EXPECT_TRUE(iterate_until([&] { return server->owned; }));
    return server;
  }

  GTestDBus* bus_;
  std::string address_;
  GDBusConnection* client_;
};

// Support for tokens wins over the name: gnome-shell with tokens is treated like Plasma. Only
// without them does the name count, and an unknown or empty one falls back to plain.
TEST(NotificationClicks, TheServerDecidesHowAClickReachesTheWindow) {
  EXPECT_EQ(notification_clicks(true, "gnome-shell"), NotificationClicks::token);
  EXPECT_EQ(notification_clicks(true, "Plasma"), NotificationClicks::token);
  EXPECT_EQ(notification_clicks(false, "gnome-shell"), NotificationClicks::server_activates);
  EXPECT_EQ(notification_clicks(false, "dunst"), NotificationClicks::plain);
  EXPECT_EQ(notification_clicks(false, ""), NotificationClicks::plain);
}

TEST_F(DesktopNotificationsTest, AClickWithTheServersTokenPresentsTheWindowWithIt) {
  const auto server = this->server("Plasma", /*with_tokens=*/true);
  NotifyingWindow window(client_);
  window.show();
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 1; }));
  const auto& shown = server->notifications[0];
  EXPECT_EQ(shown.summary, "Saved");
  // The action list alternates key and label, so these two strings are one action, "default",
  // shown as "Open".
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(shown.desktop_entry, g_get_prgname()) << "the server finds the application by it";
  // The token is sent ahead of the click it belongs to, as it has to be at hand when ActionInvoked
  // asks for the window.
  server->emit("ActivationToken", g_variant_new("(us)", shown.id, "token-of-the-click"));
  server->emit("ActionInvoked", g_variant_new("(us)", shown.id, "default"));
  EXPECT_TRUE(iterate_until([&] { return window.heard() == "click"; })) << window.heard();
  EXPECT_EQ(window.presented, (std::vector<std::string>{"token-of-the-click"}));
  // The click alone has not ended the notification: the page hears "close" only now that the
  // server reports it.
  server->emit("NotificationClosed", g_variant_new("(uu)", shown.id, 2u));
  EXPECT_TRUE(iterate_until([&] { return window.heard() == "click close"; })) << window.heard();
}

// The same NotificationClosed signal is sent twice here. What turns the second one into a click is
// the focus that follows it, so the client has to infer the click from the two together.
TEST_F(DesktopNotificationsTest, OnGnomeShellWithoutTokensTheShellFocusesTheWindowAndThePageHearsTheClick) {
  const auto server = this->server("gnome-shell", /*with_tokens=*/false);
  NotifyingWindow window(client_);
  window.show();
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 1; }));
  EXPECT_TRUE(server->notifications[0].actions.empty()) << "a default action keeps the shell from focusing";

  // Dismissed while the window stays as it was: no click.
  server->emit("NotificationClosed", g_variant_new("(uu)", server->notifications[0].id, 2u));
  EXPECT_TRUE(iterate_until([&] { return window.heard() == "close"; })) << window.heard();

  // Clicked: the shell reports the notification dismissed, and the window gets the focus
  // a moment later (on Wayland; on X11 it may come first).
  window.show();
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 2; }));
  server->emit("NotificationClosed", g_variant_new("(uu)", server->notifications[1].id, 2u));
  // The signal's hop over the bus, before the focus comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  window.activate();
  // The first "close" is from the dismissed notification. The second one gives "click close", so
  // the page hears the click before the close although the server reported only the closing.
  EXPECT_TRUE(iterate_until([&] { return window.heard() == "close click close"; })) << window.heard();
  EXPECT_TRUE(window.presented.empty()) << "the shell has brought it forward already";
}

TEST_F(DesktopNotificationsTest, APlainServersClickAsksForTheWindowItself) {
  const auto server = this->server("dunst", /*with_tokens=*/false);
  NotifyingWindow window(client_);
  window.show();
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 1; }));
  EXPECT_EQ(server->notifications[0].actions, (std::vector<std::string>{"default", "Open"}));
  server->emit("ActionInvoked", g_variant_new("(us)", server->notifications[0].id, "default"));
  EXPECT_TRUE(iterate_until([&] { return window.heard() == "click"; })) << window.heard();
  // One entry holding an empty string, not an empty list: the window was asked for once, without a
  // token.
  EXPECT_EQ(window.presented, (std::vector<std::string>{""}));
}

// With ids 1 and 2 the server's closed list grows from {1}, when the second "chat" replaces the
// first, to {1, 2}, when the page closes the remaining one itself.
TEST_F(DesktopNotificationsTest, OnesThePageClosesOrReplacesByTagLeaveTheDesktop) {
  const auto server = this->server("dunst", /*with_tokens=*/false);
  NotifyingWindow window(client_);
  window.show("chat");
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 1; }));
  window.show("chat");
  // Both conditions are awaited together, so the test does not depend on whether the new
  // notification or the closing of the old one arrives first.
  ASSERT_TRUE(iterate_until([&] { return server->notifications.size() == 2 && server->closed.size() == 1; }));
  EXPECT_EQ(server->closed, (std::vector<guint32>{server->notifications[0].id}));
  window.close_last();
  EXPECT_TRUE(iterate_until([&] { return server->closed.size() == 2; }));
  EXPECT_EQ(server->closed, (std::vector<guint32>{server->notifications[0].id, server->notifications[1].id}));
}

}  // namespace
}  // namespace quolta::shell
