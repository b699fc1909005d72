// The keyboard between a window's page and the bars around it, as in GNOME's own apps:
// F6 and Shift+F6 go from the page to the next or previous open bar (the find bar above
// the page, each notice below it) and round to the page again; a bar that closes with the
// keyboard in it gives the keyboard back to the page; and Tab never stops on the bare
// view: coming round to the page it lands on the control the page kept, or else on the
// page's first (Shift+Tab: last) control.
#pragma once

#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "find_bar.h"
#include "page/page_site.h"

namespace quolta::shell {

class KeyboardFocus {
 public:
  KeyboardFocus(PageSite& site, FindBar& find_bar);
  ~KeyboardFocus();
  KeyboardFocus(const KeyboardFocus&) = delete;
  KeyboardFocus& operator=(const KeyboardFocus&) = delete;

  // F6 (`forward`) or Shift+F6: the keyboard to the next or previous place.
  void cycle(bool forward);
  // Gives the keyboard back to the page, to the control that had it before.
  void to_page();
  // The user pressed a key (a real one, seen by the window before the page).
  void user_pressed_key(const GdkEventKey& event);

 private:
  // The places in the order F6 visits them: the open find bar, the page, each open notice.
  std::vector<GtkWidget*> regions() const;
  static gboolean on_view_focus(GtkWidget* view, GtkDirectionType direction, gpointer self);

  PageSite& site_;
  FindBar& find_bar_;
  WebKitWebView* view_;
  bool tab_pressed_ = false;  // the user's last key was Tab, not yet spent on the page
  GdkEventKey last_key_{};
  bool tab_backward_ = false;
  GCancellable* cancellable_ = g_cancellable_new();  // the page's answers go with this
};

}  // namespace quolta::shell
