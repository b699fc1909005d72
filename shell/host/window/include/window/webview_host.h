// One window with its web view, as built from a window's configuration (UI thread).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/error.h"
#include "shell/config.h"
#include "shell/webview.h"

namespace quolta::shell {

class AppState;

class WebviewHost : public std::enable_shared_from_this<WebviewHost> {
 public:
  // Creates the window and its web view and starts loading the start page. Fails with
  // the I/O error when the web data directory cannot be created.
  [[nodiscard]] static common::Result<std::shared_ptr<WebviewHost>> create(const std::shared_ptr<AppState>& app,
                                                            const WindowConfig& window);
  ~WebviewHost();

  const std::string& label() const { return label_; }
  const std::string& window_label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  std::shared_ptr<AppState> app() const { return app_.lock(); }

  // The four operations, carried out on the UI thread.
  void set_cookie_now(const Cookie& cookie);
  void eval_now(const std::string& script);
  std::string uri_now() const;
  void navigate_now(const std::string& url);

  // True when the navigation `action` to `target` is a page's way onto the client's local
  // pages; a refused redirect shows the problem page.
  bool refuses_local_navigation(WebKitNavigationAction* action, const std::string& target);

  // What this window does for its page, attached to `view` in `window` (`box` holds the
  // view): browsing (find, zoom, downloads, notices, load failures), the context menu,
  // crash recovery, permission requests, and the navigation and new-window decisions,
  // answered by this window's plug-in hooks. Used for the window's own view and for the
  // views of the windows its pages open; only its own keeps its zoom level.
  void attach_page_handling(GtkWindow* window, GtkBox* box, WebKitWebView* view);

  // Offers `uri` to the plug-ins' navigation hooks; false when one refused it (a refusing
  // hook may have handed it elsewhere). True as well once this window is gone.
  bool navigation_allowed(const char* uri);

 private:
  WebviewHost() = default;

  std::weak_ptr<AppState> app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The address of the document shown, as it stood when its load committed.
  std::string committed_uri_;
  // Where its window state and permission answers are kept; none for incognito windows.
  std::optional<std::filesystem::path> state_directory_;
  // Scripts evaluated before the first page committed; absent afterwards.
  std::optional<std::vector<std::string>> pending_scripts_{std::in_place};
  // The address of the load the client itself started last, until it is decided.
  std::optional<std::string> client_load_;

  // The address of the top-frame load under way (or last started).
  std::string started_uri_;

  void show_refused_local_page(const std::string& wanted);

  friend struct WebviewHostSignals;
};

}  // namespace quolta::shell
