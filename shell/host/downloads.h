// Downloads that pages start: saved in the user's Downloads folder under a safe name that
// replaces no file, written to a partial file until complete, and told in a notice that
// shows their progress and how they ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "notices.h"

namespace quolta::shell {

class Downloads {
 public:
  // Downloads of `view` report in `notices`. The folder is looked up at each download,
  // unless one is given.
  Downloads(WebKitWebView* view, Notices& notices, std::filesystem::path folder = {});
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Lets `context` hand every download to the Downloads of the web view that started it;
  // a download of a web view without one is cancelled, as no one could see it.
  static void route_downloads_of(WebKitWebContext* context);

  // Until take_back_downloads(from), the downloads `from` starts are `to`'s: told in its
  // notices and kept when `from` goes (a window that has not been shown yet).
  static void lend_downloads(WebKitWebView* from, WebKitWebView* to);
  static void take_back_downloads(WebKitWebView* from);

 private:
  struct Active;

  void start(WebKitDownload* download);
  bool decide_destination(Active& active, const std::string& suggested);
  void received_data(Active& active);
  void show_progress(Active& active);
  void finished(Active& active);
  void failed(Active& active, const GError* error);
  void forget(Active& active);
  std::filesystem::path folder() const;

  WebKitWebView* view_;
  Notices& notices_;
  std::filesystem::path fixed_folder_;
  std::vector<Active*> active_;
};

}  // namespace quolta::shell
