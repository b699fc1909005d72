/*
 * Answers the page's permission requests and passes its notifications to the desktop. A request is
 * denied at once unless it is for notifications and notification_origin() gives an origin for it;
 * an origin already answered gets the same answer again. Otherwise the request waits in
 * questions_, under its origin, until the user presses a button on the notice, a new load starts
 * or the object goes. The object belongs to the window and is deleted by its "destroy" signal.
 */
#include "browsing/permission_requests.h"

#include <algorithm>

#include "common/i18n.h"
#include "common/url.h"
#include "desktop/desktop_notifications.h"
#include "desktop/session_bus.h"
#include "desktop/single_instance.h"

namespace quolta::shell {
namespace {

constexpr const char* permission_requests_key = "quolta-permission-requests";

}  // namespace

PermissionRequests::PermissionRequests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                                       std::optional<std::filesystem::path> data_dir,
                                       std::vector<std::string> notification_domains)
    : window_(window),
      view_(view),
      notices_(notices),
      answers_file_(data_dir ? std::optional(*data_dir / permission_answers_file_name) : std::nullopt),
      notification_domains_(std::move(notification_domains)) {
  // A question belongs to the page that asked: another page, or another load of it, does
  // not inherit it.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // A load reports its start before its commit, so the old page's questions are
                     // refused before committed_address_ names the new page.
                     auto* self = static_cast<PermissionRequests*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       const char* address = webkit_web_view_get_uri(self->view_);
                       self->committed_address_ = address ? address : "";
                     }
                     if (event != WEBKIT_LOAD_STARTED) return;
                     for (Question& question : self->questions_) {
                       self->notices_.close(question.notice);
                       for (WebKitPermissionRequest* request : question.requests) {
                         webkit_permission_request_deny(request);
                         g_object_unref(request);
                       }
                     }
                     // Cleared only after the loop: each request has been denied and its reference
                     // dropped, so none of these entries may be used again.
                     self->questions_.clear();
                   }),
                   this);
}

PermissionRequests::~PermissionRequests() {
  // Also removes the "permission-request" and "show-notification" handlers, which were connected
  // with this same pointer as their data. The constructor takes no reference on the view, so it
  // must still exist here.
  g_signal_handlers_disconnect_by_data(view_, this);
  // The notices have gone with the window; the pages' questions are refused.
  for (Question& question : questions_) {
    for (WebKitPermissionRequest* request : question.requests) {
      webkit_permission_request_deny(request);
      g_object_unref(request);
    }
  }
}

// Returns TRUE on every path, also when the request only starts to wait, so that WebKit does not
// apply its own default answer.
gboolean PermissionRequests::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                   gpointer data) {
  auto* self = static_cast<PermissionRequests*>(data);
  // Judged by the document shown: the view's address already names the target of a load
  // that has only started.
  const auto origin = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)
                          ? notification_origin(self->committed_address_, self->notification_domains_)
                          : std::nullopt;
  if (!origin) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // merge() adds only the origins that are not there yet, so this run's answers win over the
  // file's: denied in this run and allowed in the file means denied. The file is read for each
  // request that gets this far, so a change to it counts without a restart.
  auto known = self->answered_this_run_;
  if (self->answers_file_) known.merge(read_notification_answers(*self->answers_file_));
  if (const auto found = known.find(*origin); found != known.end()) {
    if (found->second) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  self->ask(*origin, request);
  return TRUE;
}

void PermissionRequests::ask(const std::string& origin, WebKitPermissionRequest* request) {
  // Keeps the request alive after the signal handler returns; WebKit denies a request whose last
  // reference goes unanswered. The reference is dropped in answer(), at the next load's start or
  // in the destructor.
  g_object_ref(request);
  auto asked = std::ranges::find(questions_, origin, &Question::origin);
  if (asked == questions_.end()) {
    questions_.push_back({.origin = origin});
    // push_back may have moved the elements, so the iterator is taken afresh.
    asked = std::prev(questions_.end());
  }
  // An origin has one question however often it asks: three requests from one page share one
  // notice, and one press answers all three.
  asked->requests.push_back(request);
  const auto url = common::Url::parse(origin);
  // Only the text shown uses the host; the buttons carry the whole origin by value, since entries
  // of questions_ can move or go before a press.
  const std::string host = url ? url->host() : origin;
  // Asked again after the bar was closed, the same bar comes back.
  asked->notice = notices_.update(
      asked->notice, GTK_MESSAGE_QUESTION, common::translated("{} wants to show notifications", host),
      {{_("Allow"), [this, origin] { answer(origin, true); }}, {_("Deny"), [this, origin] { answer(origin, false); }}});
}

void PermissionRequests::answer(const std::string& origin, bool allowed) {
  // Recorded before anything else, so the answer holds even if the file cannot be written or no
  // question is waiting any more.
  answered_this_run_[origin] = allowed;
  if (answers_file_) {
    // Read again just before writing, so the other origins' answers in the file are kept.
    auto answers = read_notification_answers(*answers_file_);
    answers[origin] = allowed;
    // Not kept when it cannot be written: the answer holds for this run.
    (void)save_notification_answers(*answers_file_, answers);
  }
  const auto asked = std::ranges::find(questions_, origin, &Question::origin);
  if (asked == questions_.end()) return;
  // Taken out of the list before the requests are answered: whatever runs in response finds no
  // open question for this origin, and a new one cannot disturb the loop below.
  Question question = std::move(*asked);
  questions_.erase(asked);
  for (WebKitPermissionRequest* request : question.requests) {
    if (allowed) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    g_object_unref(request);
  }
  // Closed last because `origin` can refer to the string held by the pressed button's callback,
  // which may go with the notice.
  notices_.close(question.notice);
}

gboolean PermissionRequests::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<PermissionRequests*>(data);
  // Made at the first notification and kept, so a bus that could not be reached then is not tried
  // again by this object. show() returns false in that case, which leaves the notification to
  // WebKit's default handling.
  if (!self->notifications_) {
    // Without a session bus there is no server to show it; asking would autolaunch a bus.
    g_autoptr(GDBusConnection) bus =
        session_bus_configured() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    self->notifications_ = std::make_unique<DesktopNotifications>(self->window_, bus, present_window);
  }
  // Shown by us, so that its click can bring the window forward (see DesktopNotifications).
  return self->notifications_->show(notification);
}

PermissionRequests* attach_permission_requests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                                               std::optional<std::filesystem::path> data_dir,
                                               std::vector<std::string> notification_domains) {
  // Owned by the "destroy" handler below; the pointer returned is borrowed and ends with the
  // window.
  auto* requests = new PermissionRequests(window, view, notices, std::move(data_dir), std::move(notification_domains));
  g_object_set_data(G_OBJECT(window), permission_requests_key, requests);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                     // The key is cleared first, so a lookup on the window cannot find the object
                     // while it is being deleted.
                     g_object_set_data(G_OBJECT(window), permission_requests_key, nullptr);
                     delete static_cast<PermissionRequests*>(data);
                   }),
                   requests);
  return requests;
}

void attach_permission_requests(PageSite& site) {
  // Notifications from the configured hosts ask, everything else is refused.
  auto* requests = attach_permission_requests(site.window(), site.view(), site.notices(), site.data_dir(),
                                              site.config().notification_domains);
  g_signal_connect(site.view(), "permission-request", G_CALLBACK(PermissionRequests::on_permission_request), requests);
  g_signal_connect(site.view(), "show-notification", G_CALLBACK(PermissionRequests::on_show_notification), requests);
}

}  // namespace quolta::shell
