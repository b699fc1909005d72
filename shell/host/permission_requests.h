// What a page may ask for beyond showing itself. Pages of the configured hosts may ask to
// show notifications: the user answers once in a bar in the window, the answer is kept per
// origin in the data directory and handed back to the engine at the next start. Every
// other request (other hosts, location, camera, microphone, clipboard reading, device
// information, media keys) is refused without asking.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/error.h"
#include "notices.h"

namespace quolta::shell {

inline constexpr std::string_view permission_answers_file_name = "permissions.json";

// Origin ("https://app.quolta.app") → whether it may show notifications.
using NotificationAnswers = std::map<std::string, bool>;

// The origin of `page_address` when its page may ask to show notifications: https, on one
// of `domains` or a host below one. nullopt for every other page.
std::optional<std::string> notification_origin(std::string_view page_address, const std::vector<std::string>& domains);

// The answers kept in `file`; none when it is missing or damaged (replaced at the next save).
NotificationAnswers read_notification_answers(const std::filesystem::path& file);
[[nodiscard]] common::Result<void> save_notification_answers(const std::filesystem::path& file,
                                                             const NotificationAnswers& answers);

// Origin ("http://example.com:8080") → whether its pages may start several downloads
// without the user's gesture; kept in the same file.
using DownloadAnswers = std::map<std::string, bool>;
DownloadAnswers read_download_answers(const std::filesystem::path& file);
// Each kind of answer is saved without touching the other's.
[[nodiscard]] common::Result<void> save_download_answers(const std::filesystem::path& file,
                                                         const DownloadAnswers& answers);

// Hands the answers kept in `data_dir` to the engine, for every web process it starts.
void remember_notification_answers(WebKitWebContext* context, const std::filesystem::path& data_dir);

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
};

// Creates the handler for a window's web view; it goes with the window. The caller
// connects the view's signals to its handlers.
PermissionRequests* attach_permission_requests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                                               std::optional<std::filesystem::path> data_dir,
                                               std::vector<std::string> notification_domains);

}  // namespace quolta::shell
