#include "automation.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

constexpr const char* automation_variable = "QUOLTA_AUTOMATION";

// What one automation session has been given so far; freed with its signal connection.
struct SessionState {
  std::weak_ptr<AppState> app;
  std::vector<WebKitWebView*> given;
};

// "1.1.5" → 1, 1, 5; missing or unreadable parts are 0.
void set_version(WebKitApplicationInfo* info, std::string_view version) {
  guint64 parts[3] = {0, 0, 0};
  for (guint64& part : parts) {
    const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), part);
    if (error != std::errc{}) break;
    version.remove_prefix(static_cast<size_t>(end - version.data()));
    if (version.empty() || version.front() != '.') break;
    version.remove_prefix(1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

bool already_given(const SessionState& state, WebKitWebView* view) {
  for (WebKitWebView* given : state.given)
    if (given == view) return true;
  return false;
}

// The session asks for a browsing context: the application's first window (in the order
// of its configuration) whose view is under automation and not yet given to this session.
// The application opens no further windows, so a second request gets none and fails.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<SessionState*>(data);
  auto app = state->app.lock();
  if (!app) return nullptr;
  for (const WindowConfig& window : app->config.windows) {
    auto host = app->find_webview(window.label);
    WebKitWebView* view = host ? host->view() : nullptr;
    if (!view || !webkit_web_view_is_controlled_by_automation(view) || already_given(*state, view)) continue;
    state->given.push_back(view);
    return view;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!app) return;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config.product_name.c_str());
  set_version(info, app->config.version);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect_data(session, "create-web-view", G_CALLBACK(on_create_web_view),
                        new SessionState{app, {}},
                        [](gpointer state, GClosure*) { delete static_cast<SessionState*>(state); },
                        GConnectFlags{});
}

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

bool automation_switch_on() {
  const char* value = std::getenv(automation_variable);
  return value && std::strcmp(value, "true") == 0;
}

void configure_automation(WebKitWebContext* context, AppState& app) {
  const bool on = automation_switch_on();
  webkit_web_context_set_automation_allowed(context, on);
  if (!on) return;
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                        new std::weak_ptr<AppState>(app.weak_from_this()),
                        [](gpointer weak, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(weak); },
                        GConnectFlags{});
}

void close_window_with_automation(WebKitWebView* view, GtkWindow* window) {
  if (!webkit_web_view_is_controlled_by_automation(view)) return;
  // The view lives inside the window, so the handler cannot outlive what it destroys.
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
}

}  // namespace quolta::shell
