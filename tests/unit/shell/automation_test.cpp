// WebDriver automation behind its switch, and runs without a session bus: the switch's
// values, the web view marked controlled only with it on (on the real WebKitGTK), the
// window closing with its automated view, and the session-bus check that keeps a bus-less
// run from autolaunching one.
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_state.h"
#include "automation.h"
#include "scoped_env.h"
#include "session_bus.h"
#include "temp_dir.h"
#include "webview_host.h"

namespace quolta::shell {
namespace {

using quolta::testing::ScopedEnv;
using quolta::testing::TempDir;

TEST(AutomationSwitch, IsOnOnlyForExactlyTrue) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"true", true}, {std::nullopt, false}, {"", false},     {"TRUE", false},
      {"1", false},   {"yes", false},        {" true", false}, {"true ", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.value) env.set("QUOLTA_AUTOMATION", *c.value);
    else env.unset("QUOLTA_AUTOMATION");
    EXPECT_EQ(automation_switch_on(), c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
}

// A listening unix socket at `path`, as a bus daemon would make; closed with the object.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
  }
  ~ListeningSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(SessionBus, IsThereWithAnAddressOrTheUsersSocketOnly) {
  TempDir with_socket;
  ListeningSocket bus((with_socket / "bus").string());
  ASSERT_TRUE(bus.bound());
  TempDir with_file;
  std::ofstream(with_file / "bus") << "not a socket";
  TempDir empty;

  const struct {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtime_dir;
    bool configured;
  } cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", std::nullopt, true},
      {"an address that does not answer", "unix:path=/nonexistent/bus", empty.path().string(), true},
      {"the user's bus socket", std::nullopt, with_socket.path().string(), true},
      {"an empty address and the user's bus socket", "", with_socket.path().string(), true},
      {"nothing", std::nullopt, std::nullopt, false},
      {"an empty address", "", empty.path().string(), false},
      {"the address that says there is none", "disabled:", std::nullopt, false},
      {"a runtime directory without a bus", std::nullopt, empty.path().string(), false},
      {"a plain file where the socket would be", std::nullopt, with_file.path().string(), false},
      {"an empty runtime directory name", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.address) env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
    else env.unset("DBUS_SESSION_BUS_ADDRESS");
    if (c.runtime_dir) env.set("XDG_RUNTIME_DIR", *c.runtime_dir);
    else env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(session_bus_configured(), c.configured) << c.what;
  }
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(AvoidBusAutolaunch, GivesAnUnusableAddressAndNoAccessibilityBridgeOnlyWithoutABus) {
  TempDir empty;
  {
    ScopedEnv env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", empty.path().string());
    env.unset("NO_AT_BRIDGE");
    avoid_bus_autolaunch();
    EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    EXPECT_EQ(variable("NO_AT_BRIDGE"), "1");
    EXPECT_FALSE(session_bus_configured()) << "the run still has no bus";
    // GIO refuses the address at once: no bus is autolaunched for the asker.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_EQ(bus, nullptr);
    g_clear_error(&error);
    if (bus) g_object_unref(bus);
  }
  {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "");
    env.set("XDG_RUNTIME_DIR", empty.path().string());
    env.set("NO_AT_BRIDGE", "0");
    avoid_bus_autolaunch();
    EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    EXPECT_EQ(variable("NO_AT_BRIDGE"), "0") << "the user's own setting stays";
  }
  {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    env.unset("NO_AT_BRIDGE");
    avoid_bus_autolaunch();
    EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    EXPECT_EQ(variable("NO_AT_BRIDGE"), std::nullopt) << "with a bus, accessibility stays on";
  }
}

// --- the real web view, in this process -------------------------------------------------

class AutomatedView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Window creation must not reach a real (or autolaunched) bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    env.set("NO_AT_BRIDGE", "1");
    env.set("XDG_DATA_HOME", (dir / "data").string());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK needs a display: run the test under xvfb-run";
    state = std::make_shared<AppState>();
    state->config.identifier = "com.quolta.automationtest";
    state->bridge = std::make_unique<Bridge>(state->config, state->plugins);
    window.url = "about:blank";
    window.visible = false;
  }
  void TearDown() override {
    for (const auto& host : state->webviews())
      if (host->window()) gtk_widget_destroy(GTK_WIDGET(host->window()));
  }

  std::shared_ptr<WebviewHost> create_main() {
    auto host = WebviewHost::create(state, window);
    if (!host) {
      ADD_FAILURE() << host.error().message;
      return nullptr;
    }
    state->register_webview(*host);
    return *host;
  }

  TempDir dir;
  ScopedEnv env;
  std::shared_ptr<AppState> state;
  WindowConfig window;
};

TEST_F(AutomatedView, SwitchOffLeavesTheViewUncontrolledAndItsContextClosed) {
  env.unset("QUOLTA_AUTOMATION");
  auto host = create_main();
  ASSERT_TRUE(host);
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(host->view()));
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(host->view())));
  // A close request of the engine does not close an ordinary window.
  g_signal_emit_by_name(host->view(), "close");
  EXPECT_NE(host->window(), nullptr);
  EXPECT_EQ(state->find_webview("main"), host);
}

// WebKitGTK allows automation on one web context per process, so this is the only test
// that switches it on.
TEST_F(AutomatedView, SwitchOnMarksTheViewControlledAndItsCloseEndsTheWindow) {
  env.set("QUOLTA_AUTOMATION", "true");
  auto host = create_main();
  ASSERT_TRUE(host);
  EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(host->view()));
  EXPECT_TRUE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(host->view())));
  // What the engine does when a session closes its browsing context.
  g_signal_emit_by_name(host->view(), "close");
  EXPECT_EQ(host->window(), nullptr) << "the window was not destroyed";
  EXPECT_EQ(state->find_webview("main"), nullptr);
}

}  // namespace
}  // namespace quolta::shell
