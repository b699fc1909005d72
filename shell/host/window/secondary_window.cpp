#include "secondary_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "browsing/browser_handoff.h"
#include "downloads/downloads.h"
#include "drag_drop.h"
#include "new_window.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

// The windows opened from a main window's pages, kept on that window.
constexpr const char* windows_key = "quolta-secondary-windows";

struct SecondaryWindow {
  std::weak_ptr<WebviewHost> main;
  GtkWindow* main_window = nullptr;  // cleared if it goes first
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // The opener's address when the window was made: a document its opener writes into the
  // window itself takes this address.
  std::string opener_address;
  std::string document = "about:blank";  // the address of the document shown
  bool opened_empty = false;             // window.open() without an address
  bool decided = false;                  // its first navigation was let through
  bool shown = false;
  gulong download_handler = 0;
  guint close_source = 0;
};

using Windows = std::vector<SecondaryWindow*>;

Windows* windows_of(GtkWindow* main_window, bool create) {
  auto* windows = static_cast<Windows*>(g_object_get_data(G_OBJECT(main_window), windows_key));
  if (!windows && create) {
    windows = new Windows;
    g_object_set_data_full(G_OBJECT(main_window), windows_key, windows,
                           [](gpointer data) { delete static_cast<Windows*>(data); });
  }
  return windows;
}

bool is_blank(const char* uri) { return !uri || !*uri || g_str_has_prefix(uri, "about:"); }

// The size the page asked for (window.open's width and height), else the main window's,
// at most the work area of the main window's monitor.
void size_window(SecondaryWindow& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.main_window, &width, &height);
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(w.view), &asked);
  if (asked.width > 0 && asked.height > 0) {
    width = asked.width;
    height = asked.height;
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.main_window));
  GdkWindow* main_gdk = gtk_widget_get_window(GTK_WIDGET(w.main_window));
  if (GdkMonitor* monitor = main_gdk ? gdk_display_get_monitor_at_window(display, main_gdk) : nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    width = std::min(width, area.width);
    height = std::min(height, area.height);
  }
  gtk_window_set_default_size(w.window, std::max(width, 1), std::max(height, 1));
}

void stop_lending_downloads(SecondaryWindow& w) {
  Downloads::take_back_downloads(w.view);
  if (w.download_handler) g_signal_handler_disconnect(w.context, w.download_handler);
  w.download_handler = 0;
}

void show(SecondaryWindow& w) {
  if (w.shown || !w.main_window) return;
  w.shown = true;
  stop_lending_downloads(w);
  size_window(w);
  gtk_widget_show_all(GTK_WIDGET(w.window));
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

// Closed unseen, once the engine's signal that decided it is over.
void close_unseen(SecondaryWindow& w) {
  if (w.close_source) return;
  w.close_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* w = static_cast<SecondaryWindow*>(data);
        w->close_source = 0;
        gtk_widget_destroy(GTK_WIDGET(w->window));
        return G_SOURCE_REMOVE;
      },
      &w);
}

// The first navigation to an address decides the window; the empty document before it
// decides nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  if (w->decided || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto main = w->main.lock();
  if (is_blank(uri) || !main) return FALSE;
  if (!shown_in_client(uri)) {
    // A mail or telephone address: to its program, as a new window's request.
    offer_new_window(main, action);
    webkit_policy_decision_ignore(decision);
    close_unseen(*w);
    return TRUE;
  }
  // The user's press opened the window: its first address may go to the browser for it.
  const BrowserHandoff::Deciding deciding(browser_handoff_of(main->window()), HandoffCause::user_gesture);
  if (!main->navigation_allowed(uri)) {
    webkit_policy_decision_ignore(decision);
    close_unseen(*w);
    return TRUE;
  }
  w->decided = true;
  // A window opened with its address shows at once, as a browser's does, so its page is
  // laid out at the window's size from the start; one opened empty waits for its page,
  // which may yet turn out to be a download.
  if (!w->opened_empty) show(*w);
  webkit_policy_decision_use(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  w->document = uri ? uri : "";
  if (!is_blank(uri)) show(*w);
}

// Without a navigation, the address changes when the opener writes the document itself.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (w->decided || w->shown || is_blank(uri) || w->opener_address != uri) return;
  w->document = uri;
  show(*w);
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) {
    gtk_window_set_title(w->window, title);
  } else if (w->main_window) {
    gtk_window_set_title(w->window, gtk_window_get_title(w->main_window));
  }
}

void on_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(GTK_WIDGET(static_cast<SecondaryWindow*>(data)->window)); }

// A download the undecided window started is the main window's: this one goes unseen.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  if (webkit_download_get_web_view(download) == w->view && !w->shown) close_unseen(*w);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<SecondaryWindow*>(data);
  if (w->close_source) g_source_remove(w->close_source);
  if (w->download_handler) g_signal_handler_disconnect(w->context, w->download_handler);
  g_signal_handlers_disconnect_by_data(w->view, w);
  if (w->main_window) {
    if (Windows* windows = windows_of(w->main_window, false)) std::erase(*windows, w);
    g_object_remove_weak_pointer(G_OBJECT(w->main_window), reinterpret_cast<gpointer*>(&w->main_window));
  }
  g_object_unref(w->context);
  delete w;
}

}  // namespace

WebKitWebView* open_secondary_window(const std::shared_ptr<WebviewHost>& main, WebKitWebView* opener,
                                     bool opened_empty) {
  GtkWindow* main_window = main ? main->window() : nullptr;
  if (!main_window || !main->view()) return nullptr;
  auto* w = new SecondaryWindow;
  w->main = main;
  w->main_window = main_window;
  w->opened_empty = opened_empty;
  g_object_add_weak_pointer(G_OBJECT(main_window), reinterpret_cast<gpointer*>(&w->main_window));
  const char* opener_uri = webkit_web_view_get_uri(opener);
  w->opener_address = opener_uri ? opener_uri : "";

  // Related to the opener, so the engine keeps the page's opener and its web process.
  w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  w->context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(w->view)));
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, gtk_window_get_title(main_window));
  if (GdkPixbuf* icon = gtk_window_get_icon(main_window)) gtk_window_set_icon(w->window, icon);
  gtk_window_set_transient_for(w->window, main_window);
  gtk_window_set_destroy_with_parent(w->window, TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  // Before the page handling's own decision, so the first navigation is decided here.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  main->attach_page_handling(w->window, GTK_BOX(box), w->view);
  webkit_web_view_set_zoom_level(w->view, webkit_web_view_get_zoom_level(main->view()));
  // Its pages get dropped files as their own drag events (the bridge's are the main window's).
  connect_drag_drop(w->view, [] { return false; }, [](std::string_view, const nlohmann::json&) {});
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "notify::uri", G_CALLBACK(on_uri_changed), w);
  g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title_changed), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_close), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  // Until it is shown, what it downloads is told in the main window and outlives it.
  Downloads::lend_downloads(w->view, main->view());
  w->download_handler = g_signal_connect(w->context, "download-started", G_CALLBACK(on_download_started), w);

  windows_of(main_window, true)->push_back(w);
  return w->view;
}

bool secondary_windows_show_only(GtkWindow* main_window, std::string_view address) {
  const Windows* windows = main_window ? windows_of(main_window, false) : nullptr;
  if (!windows) return true;
  return std::ranges::all_of(*windows, [&](const SecondaryWindow* w) { return w->document == address; });
}

}  // namespace quolta::shell
