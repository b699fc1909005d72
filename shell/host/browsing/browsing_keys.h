// What the window's keys, mouse buttons and Ctrl+scroll do to its page: reload, history,
// zoom (kept across runs), find, print, spell checking from the first key on, F6 between
// the page and its bars and, when switched on, the Web Inspector.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "find_bar.h"
#include "keyboard_focus.h"
#include "page/page_site.h"
#include "shortcuts.h"

namespace quolta::shell {

class Browsing {
 public:
  explicit Browsing(PageSite& site);
  ~Browsing();
  Browsing(const Browsing&) = delete;
  Browsing& operator=(const Browsing&) = delete;

  void act(ViewAction action);
  // Called before every key the window gets: the first one turns spell checking on.
  void before_typing();
  // The engine's Web Inspector is switched on (QUOLTA_INSPECTOR=true).
  bool can_inspect() const;

  FindBar& find_bar() { return find_bar_; }
  KeyboardFocus& keyboard_focus() { return keyboard_focus_; }

 private:
  void set_zoom(double level);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);

  PageSite& site_;
  WebKitWebView* view_;
  // Held by callbacks that may come after the window has gone (a print job's failure).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  double scrolled_ = 0;  // smooth Ctrl+scroll not yet a whole zoom step
  std::optional<std::filesystem::path> zoom_file_;
  std::vector<std::string> spelling_languages_;  // the locale's, read when the window opened
  bool spelling_on_ = false;
  FindBar find_bar_;
  KeyboardFocus keyboard_focus_;
};


// What was attached to `window`, or null.
Browsing* browsing_of(GtkWindow* window);

}  // namespace quolta::shell
