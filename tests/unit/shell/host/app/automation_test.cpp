// WebDriver automation behind its switch: the switch's values, the web view marked
// controlled only with it on (on the real WebKitGTK), the window closing with its automated
// view.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "automation.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "window/webview_host.h"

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


// --- the real web view, in this process -------------------------------------------------

class AutomatedView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Window creation must not reach a real (or autolaunched) bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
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
    // As the application does with each window it makes.
    close_window_with_automation((*host)->view(), (*host)->window());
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
