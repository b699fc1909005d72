/*
 * Settles the requests of pages to show notifications and keeps the user's answers per origin in a
 * JSON file, which also holds the answers about downloads under a key of their own. A request is
 * judged by the address of the committed page: an origin outside the given domains is refused, a
 * known answer is applied at once, and anything else waits in `questions_` behind a notice. An
 * answer, the start of another load or the end of this object settles the waiting requests. Each
 * waiting request is held by a reference that is released once it is allowed or denied.
 */
#include "permission_requests.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/i18n.h"
#include "common/url.h"
#include "single_instance.h"
#include "state_file.h"

namespace quolta::shell {
namespace {

constexpr const char* permission_requests_key = "quolta-permission-requests";
constexpr const char* notifications_key = "notifications";
constexpr const char* downloads_key = "downloads";
// A file of answers is a few hundred bytes; anything far larger is not one.
constexpr std::size_t longest_answers_file = 64 * 1024;

bool on_or_below(const std::string& host, const std::string& domain) {
  // The character before the suffix must be a dot. For example.org, the host chat.example.org has
  // one at 16 - 11 - 1 = 4 and passes, while badexample.org has a "d" at 2 and fails. The size
  // comparison comes first so that the index cannot underflow.
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// Picks the origins with the given answer. The caller owns the list and its origins; with no match
// it is null, which is GLib's empty list.
GList* security_origins(const NotificationAnswers& answers, bool allowed) {
  GList* list = nullptr;
  for (const auto& [origin, answer] : answers)
    if (answer == allowed) list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  return list;
}

void free_security_origins(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

nlohmann::json read_answers_json(const std::filesystem::path& file) {
  const auto text = read_state_file(file);
  // A file that is absent, too long or not a JSON object counts as one without answers, so callers
  // can always work on an object.
  if (!text || text->size() > longest_answers_file) return nlohmann::json::object();
  // With exceptions turned off, a syntax error gives a discarded value, which is not an object and
  // so falls to the empty one below.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

// The answers under `key`; none when any of them is damaged. Only origins as the client
// writes them: of `schemes`, exactly as the URL parser gives them back.
std::map<std::string, bool> read_answers(const std::filesystem::path& file, const char* key,
                                         std::initializer_list<std::string_view> schemes) {
  const auto json = read_answers_json(file);
  // The key has to be checked first: indexing a constant JSON object with an absent key is
  // undefined.
  if (!json.contains(key) || !json[key].is_object()) return {};
  std::map<std::string, bool> answers;
  for (const auto& [origin, allowed] : json[key].items()) {
    const auto url = common::Url::parse(origin);
    if (!allowed.is_boolean() || !url || url->origin() != origin ||
        std::ranges::find(schemes, url->scheme()) == schemes.end())
      return {};
    answers[origin] = allowed.get<bool>();
  }
  return answers;
}

common::Result<void> save_answers(const std::filesystem::path& file, const char* key,
                                  const std::map<std::string, bool>& answers) {
  // The file is read again so that the section under the other key survives the rewrite.
  auto json = read_answers_json(file);
  // Starts the section afresh, so an origin absent from `answers` is removed from the file.
  json[key] = nlohmann::json::object();
  for (const auto& [origin, allowed] : answers) json[key][origin] = allowed;
  return replace_state_file(file, json.dump(2) + "\n");
}

}  // namespace

// Gives the origin under which an answer is kept, or nothing if the page may not ask. The page
// must use https and its host must equal a listed domain or lie below one, so an empty list
// refuses every page.
std::optional<std::string> notification_origin(std::string_view page_address, const std::vector<std::string>& domains) {
  const auto url = common::Url::parse(page_address);
  if (!url || url->scheme() != "https") return std::nullopt;
  const std::string host = url->hostname();
  if (!std::ranges::any_of(domains, [&](const std::string& domain) { return on_or_below(host, domain); }))
    return std::nullopt;
  return url->origin();
}

NotificationAnswers read_notification_answers(const std::filesystem::path& file) {
  // Only origins the engine can take (an https origin, as notification_origin gives).
  return read_answers(file, notifications_key, {"https"});
}

common::Result<void> save_notification_answers(const std::filesystem::path& file, const NotificationAnswers& answers) {
  return save_answers(file, notifications_key, answers);
}

DownloadAnswers read_download_answers(const std::filesystem::path& file) {
  // Unlike for notifications, http origins are valid here and do not spoil the section.
  return read_answers(file, downloads_key, {"http", "https"});
}

common::Result<void> save_download_answers(const std::filesystem::path& file, const DownloadAnswers& answers) {
  return save_answers(file, downloads_key, answers);
}

void remember_notification_answers(WebKitWebContext* context, const std::filesystem::path& data_dir) {
  // Read again for each web process the engine starts, so a later one has today's answers.
  auto* file = new std::filesystem::path(data_dir / permission_answers_file_name);
  // The connection owns the path: the notifier passed at the end deletes it when the handler is
  // removed.
  g_signal_connect_data(context, "initialize-notification-permissions",
                        G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                          const auto answers = read_notification_answers(*static_cast<std::filesystem::path*>(data));
                          GList* allowed = security_origins(answers, true);
                          GList* denied = security_origins(answers, false);
                          webkit_web_context_initialize_notification_permissions(context, allowed, denied);
                          // The lists still belong to this handler after the call, so both are
                          // freed here.
                          free_security_origins(allowed);
                          free_security_origins(denied);
                        }),
                        file, [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); },
                        GConnectFlags{});
}

// Without a data directory there is no answers file, and answers are kept in memory for this run
// only.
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
                     auto* self = static_cast<PermissionRequests*>(data);
                     // Only a commit changes the address that requests are judged by, so a load
                     // that has merely started does not lend its origin to the page still shown.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       const char* address = webkit_web_view_get_uri(self->view_);
                       self->committed_address_ = address ? address : "";
                     }
                     if (event != WEBKIT_LOAD_STARTED) return;
                     for (Question& question : self->questions_) {
                       self->notices_.close(question.notice);
                       for (WebKitPermissionRequest* request : question.requests) {
                         // The page gets its refusal before the reference taken in `ask` is
                         // released.
                         webkit_permission_request_deny(request);
                         g_object_unref(request);
                       }
                     }
                     self->questions_.clear();
                   }),
                   this);
}

PermissionRequests::~PermissionRequests() {
  // The view can outlive this object, and its handler would then use a dead pointer.
  g_signal_handlers_disconnect_by_data(view_, this);
  // The notices have gone with the window; the pages' questions are refused.
  for (Question& question : questions_) {
    for (WebKitPermissionRequest* request : question.requests) {
      webkit_permission_request_deny(request);
      g_object_unref(request);
    }
  }
}

// Returns TRUE on every path, which tells the engine that the request is dealt with here, now or
// later. Requests of any other kind than notifications get no origin and are denied at once.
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
  // A copy, so the merge leaves the run's own answers alone. Merging keeps entries that already
  // exist: if the file allows an origin that was denied during this run, the denial wins.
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
  // The request has to outlive the signal that brought it, as the user may answer much later.
  g_object_ref(request);
  // Requests from one origin share a single question, so one answer settles them all.
  auto asked = std::ranges::find(questions_, origin, &Question::origin);
  if (asked == questions_.end()) {
    questions_.push_back({.origin = origin});
    asked = std::prev(questions_.end());
  }
  asked->requests.push_back(request);
  const auto url = common::Url::parse(origin);
  const std::string host = url ? url->host() : origin;
  // Asked again after the bar was closed, the same bar comes back.
  asked->notice = notices_.update(
      asked->notice, GTK_MESSAGE_QUESTION, common::translated("{} wants to show notifications", host),
      {{_("Allow"), [this, origin] { answer(origin, true); }}, {_("Deny"), [this, origin] { answer(origin, false); }}});
}

void PermissionRequests::answer(const std::string& origin, bool allowed) {
  // Recorded in memory first, so the answer holds even if the file cannot be written.
  answered_this_run_[origin] = allowed;
  if (answers_file_) {
    // Read afresh, so answers saved for other origins since the last read are kept.
    auto answers = read_notification_answers(*answers_file_);
    answers[origin] = allowed;
    // Not kept when it cannot be written: the answer holds for this run.
    (void)save_notification_answers(*answers_file_, answers);
  }
  const auto asked = std::ranges::find(questions_, origin, &Question::origin);
  if (asked == questions_.end()) return;
  // Moved out before it is erased, which ends the iterator. Whatever the calls below set off then
  // no longer finds this question.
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
  // `origin` may belong to the pressed button's action. The notice runs a copy of that action, so
  // closing it here leaves the string intact.
  notices_.close(question.notice);
}

gboolean PermissionRequests::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<PermissionRequests*>(data);
  // Clicking it brings the window forward; the engine shows it on the desktop.
  g_signal_connect_object(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, GtkWindow* window) {
                            present_window(window, "");
                          }),
                          self->window_, GConnectFlags{});
  // FALSE lets the engine go on and show the notification itself.
  return FALSE;
}

// The window owns the result, so the returned pointer is valid only until the window is destroyed.
PermissionRequests* attach_permission_requests(GtkWindow* window, WebKitWebView* view, Notices& notices,
                                               std::optional<std::filesystem::path> data_dir,
                                               std::vector<std::string> notification_domains) {
  auto* requests = new PermissionRequests(window, view, notices, std::move(data_dir), std::move(notification_domains));
  g_object_set_data(G_OBJECT(window), permission_requests_key, requests);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                     // Cleared before the deletion, so the window does not carry a pointer to a
                     // deleted object.
                     g_object_set_data(G_OBJECT(window), permission_requests_key, nullptr);
                     delete static_cast<PermissionRequests*>(data);
                   }),
                   requests);
  return requests;
}

}  // namespace quolta::shell
