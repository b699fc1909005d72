// Find in page: a search bar above the web view with the match count, next and previous,
// that gives the keyboard back to the page when it closes.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

class FindBar {
 public:
  explicit FindBar(WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return bar_; }
  bool is_open() const;

  // Opens the bar (or focuses it) with its text selected.
  void open();
  void close();
  // The next or previous match; opens the bar when it has nothing to look for.
  void next();
  void previous();

  // What the bar says about the matches ("3 matches", "No matches", or nothing).
  std::string status() const;

 private:
  void search();
  // next() and previous(): `move` is the controller's step in that direction.
  void move_to_match(void (*move)(WebKitFindController*));

  static void on_search_changed(GtkSearchEntry*, gpointer self);
  static void on_mode_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_not_found(WebKitFindController*, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* status_;
};

}  // namespace quolta::shell
