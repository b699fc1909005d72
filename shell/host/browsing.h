// What makes the main window usable as a browser window: reload, history, zoom (kept
// across runs), find, print, a page for loads that fail, downloads, spell checking and,
// when switched on, the Web Inspector.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "downloads.h"
#include "find_bar.h"
#include "load_failure.h"
#include "notices.h"
#include "shell/config.h"
#include "shortcuts.h"

namespace quolta::shell {

struct BrowsingSetup {
  GtkWindow* window;
  GtkBox* box;  // holds the web view; the find bar goes above it, notices below
  WebKitWebView* view;
  std::optional<std::filesystem::path> data_dir;  // where the zoom level is kept; none: not kept
  const PermissionTable& permissions;
  std::filesystem::path downloads_folder = {};  // empty: the user's Downloads folder
};

class Browsing {
 public:
  explicit Browsing(const BrowsingSetup& setup);
  ~Browsing();
  Browsing(const Browsing&) = delete;
  Browsing& operator=(const Browsing&) = delete;

  void act(ViewAction action);
  // Called before every key the window gets: the first one turns spell checking on.
  void before_typing();
  // The engine's Web Inspector is switched on (QUOLTA_INSPECTOR=true).
  bool can_inspect() const;

  FindBar& find_bar() { return find_bar_; }
  Notices& notices() { return notices_; }

 private:
  void set_zoom(double level);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  // Held by callbacks that may come after the window has gone (a print job's failure).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  double scrolled_ = 0;  // smooth Ctrl+scroll not yet a whole zoom step
  std::optional<std::filesystem::path> zoom_file_;
  std::vector<std::string> spelling_languages_;  // the locale's, read when the window opened
  bool spelling_on_ = false;
  Notices notices_;
  FindBar find_bar_;
  Downloads downloads_;
  LoadFailureRetry load_failure_;
};

// Adds all of it to a window and its web view; it goes with the window.
void attach_browsing(const BrowsingSetup& setup);

// What was attached to `window`, or null.
Browsing* browsing_of(GtkWindow* window);

}  // namespace quolta::shell
