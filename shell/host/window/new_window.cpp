/*
 * Sorts a page's requests for a window into three outcomes: offered to the plug-in hooks, opened
 * as a secondary window, or dropped. A targeted link or form first meets decide_new_window; when
 * let through, the engine asks open_new_window for a view. That step spends a mark on the host's
 * window, which on_press sets and take_press clears. Modified clicks and addresses such as
 * "mailto:" end in offer_new_window instead, where the first hook to accept stops the search.
 */
#include "new_window.h"

#include <cstring>

#include "app/app_state.h"
#include "browsing/browser_handoff.h"
#include "common/url.h"
#include "failures/local_scheme.h"
#include "secondary_window.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

// Set on a window when the user pressed a key or button in one of its views; taken by the
// first window its pages open, so one press opens at most one window, as in a browser.
constexpr const char* unspent_press_key = "quolta-press-for-new-window";

gboolean on_press(GtkWidget*, GdkEvent*, gpointer window) {
  // A flag, not a tally: three presses before a window opens still allow just one.
  g_object_set_data(G_OBJECT(window), unspent_press_key, GINT_TO_POINTER(1));
  // FALSE passes the event on; TRUE would keep the key or click from the view.
  return FALSE;
}

bool take_press(GtkWindow* window) {
  if (!window || !g_object_get_data(G_OBJECT(window), unspent_press_key)) return false;
  // Cleared before the window is made, so the press stays spent even if opening then fails.
  g_object_set_data(G_OBJECT(window), unspent_press_key, nullptr);
  return true;
}

}  // namespace

void count_presses_for_new_windows(GtkWindow* window, WebKitWebView* view) {
  // Tied to the window's lifetime: a view that outlives it cannot call on_press with a dangling
  // pointer.
  g_signal_connect_object(view, "button-press-event", G_CALLBACK(on_press), window, GConnectFlags{});
  g_signal_connect_object(view, "key-press-event", G_CALLBACK(on_press), window, GConnectFlags{});
}

bool is_new_window_click(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Tested first, so Ctrl+Alt+click, or a middle click with Alt held, remains an ordinary
  // navigation.
  if (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
  constexpr guint middle_button = 2;
  return webkit_navigation_action_get_mouse_button(action) == middle_button ||
         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

bool offer_new_window(const std::shared_ptr<WebviewHost>& host, WebKitNavigationAction* action) {
  if (!host || !action || !webkit_navigation_action_is_user_gesture(action)) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (!request) return false;
  // A form posted to a new window cannot be handed elsewhere without its body.
  const char* method = webkit_uri_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0) return false;
  const char* uri = webkit_uri_request_get_uri(request);
  // Lives until the return, so the overload called below, which yields to a decision in progress,
  // keeps this action's cause.
  const BrowserHandoff::Deciding deciding(browser_handoff_of(host ? host->window() : nullptr), handoff_cause(action));
  return offer_new_window(host, std::string(uri ? uri : ""));
}

bool offer_new_window(const std::shared_ptr<WebviewHost>& host, const std::string& uri) {
  // Unless a page's request is being decided, this is the user's own (a menu item).
  const BrowserHandoff::Deciding deciding(browser_handoff_of(host ? host->window() : nullptr),
                                          HandoffCause::user_request, /*unless_deciding=*/true);
  const auto target = common::Url::parse(uri);
  auto app = host ? host->app() : nullptr;
  // Comparing the pointer as well as the label turns away a host whose label now belongs to
  // another window.
  if (!target || !app || app->find_webview(host->label()) != host) return false;
  const Webview webview(host);
  for (const Plugin& plugin : app->plugins) {
    if (plugin.new_window_hook && plugin.new_window_hook(webview, *target)) return true;
  }
  return false;
}

void decide_new_window(const std::shared_ptr<WebviewHost>& host, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (action && is_new_window_click(action)) {
    // The result is dropped on purpose: even when no hook takes the click, the current page must
    // not navigate.
    offer_new_window(host, action);
    webkit_policy_decision_ignore(decision);
  } else if (host && action && webkit_navigation_action_is_user_gesture(action)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

GtkWidget* open_new_window(const std::shared_ptr<WebviewHost>& host, WebKitWebView* opener,
                           WebKitNavigationAction* action) {
  if (!host || !action || !webkit_navigation_action_is_user_gesture(action)) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Comes before take_press, so handing off a "mailto:" link leaves the press unspent.
  if (!shown_in_client(uri ? uri : "")) {
    offer_new_window(host, action);
    return nullptr;
  }
  // The engine counts every window.open() of one click handler as made from the gesture.
  if (!take_press(host->window())) return nullptr;
  // "about:blank" counts as empty too, which keeps the new window hidden until it has a page to
  // show.
  const bool empty = !uri || !*uri || g_str_has_prefix(uri, "about:");
  WebKitWebView* view = open_secondary_window(host, opener, empty);
  return view ? GTK_WIDGET(view) : nullptr;
}

bool shown_in_client(const std::string& uri) {
  if (uri.empty()) return true;
  g_autofree gchar* scheme = g_uri_parse_scheme(uri.c_str());
  // A relative address such as "page.html" has no scheme and is refused.
  if (!scheme) return false;
  for (const char* shown : {"http", "https", "blob", "data", "about", local_scheme}) {
    // Schemes ignore case: "HTTPS" matches "https", while "mailto" matches none and falls through
    // to false.
    if (g_ascii_strcasecmp(scheme, shown) == 0) return true;
  }
  return false;
}

}  // namespace quolta::shell
