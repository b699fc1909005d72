// What a page may ask for beyond showing itself. Pages of the configured hosts may ask to
// show notifications: the user answers once in a bar in the window, the answer is kept per
// origin in the data directory and handed back to the engine at the next start. Every
// other request (other hosts, location, camera, microphone, clipboard reading, device
// information, media keys) is refused without asking.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "page/page_site.h"
#include "profile/permission_answers.h"

namespace quolta::shell {

class DesktopNotifications;

class PermissionRequests {
 public:
  // `notices` is where the question is asked; answers are kept in `data_dir` (none: only
  // for this run).
  PermissionRequests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                     std::optional<std::filesystem::path> data_dir, std::vector<std::string> notification_domains);
  ~PermissionRequests();
  PermissionRequests(const PermissionRequests&) = delete;
  PermissionRequests& operator=(const PermissionRequests&) = delete;

  // Handlers of the web view's "permission-request" and "show-notification" signals.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer self);

 private:
  struct Question {
    std::string origin;
    NoticeId notice = 0;
    std::vector<WebKitPermissionRequest*> requests;  // held until answered
  };
  void ask(const std::string& origin, WebKitPermissionRequest* request);
  void answer(const std::string& origin, bool allowed);

  GtkWindow* window_;
  WebKitWebView* view_;
  Notices& notices_;
  std::optional<std::filesystem::path> answers_file_;
  std::vector<std::string> notification_domains_;
  std::string committed_address_;  // of the document shown
  NotificationAnswers answered_this_run_;
  std::vector<Question> questions_;
  std::unique_ptr<DesktopNotifications> notifications_;  // from the first one shown
};

// Creates the handler for a window's web view; it goes with the window. The caller
// connects the view's signals to its handlers.
PermissionRequests* attach_permission_requests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                                               std::optional<std::filesystem::path> data_dir,
                                               std::vector<std::string> notification_domains);

// The same for the site's window and view, with its signals connected: answers are kept
// in the site's data directory and asked in its notices.
void attach_permission_requests(PageSite& site);

}  // namespace quolta::shell
