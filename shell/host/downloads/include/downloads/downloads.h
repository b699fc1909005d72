// Downloads that pages start: saved in the user's Downloads folder under a safe name that
// replaces no file, written to a partial file until complete, and told in a notice that
// shows their progress and how they ended. A download the user's press started goes; of
// those a page starts by itself, the first on each page goes and the rest are stopped until
// the user answers "wants to download several files" (asked once per origin, and kept);
// allowed, they are asked for again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "page/page_site.h"

namespace quolta::shell {

class Downloads {
 public:
  // Downloads of `view` report in `notices`. The folder is looked up at each download,
  // unless one is given. Answers are kept in `data_dir` (none: only for this run).
  Downloads(WebKitWebView* view, Notices& notices, std::filesystem::path folder = {},
            std::optional<std::filesystem::path> data_dir = std::nullopt);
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

  enum class Verdict { go, ask, refuse };
  Verdict judge(const std::string& origin);
  void ask(const std::string& origin);
  void answer(const std::string& origin, bool allowed);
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
  std::optional<std::filesystem::path> answers_file_;
  std::vector<Active*> active_;
  bool unspent_press_ = false;      // the user pressed a key or button since the last download
  std::string page_origin_;         // of the document shown
  bool page_started_one_ = false;   // it has had its one download without a press
  std::map<std::string, bool> answered_this_run_;
  std::map<std::string, NoticeId> questions_;  // origin → its open question
  struct Held {
    std::string origin;
    std::string uri;
  };
  std::vector<Held> held_;  // stopped downloads that wait for their origin's answer
};

// Gives the site's web view its downloads, reported in the site's notices, saved in
// `folder` (empty: the user's download folder, looked up at each download); they go with
// the window.
void attach_downloads(PageSite& site, std::filesystem::path folder = {});

}  // namespace quolta::shell
