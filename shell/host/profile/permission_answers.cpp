/*
 * Keeps yes-or-no answers per origin in one JSON file, with notification answers and download
 * answers as separate objects under their own keys. Both kinds go through the same pair of
 * helpers: reading checks the entries against the URL parser and an allowed set of schemes, and
 * saving rereads the file so that the other kind's answers are carried over. The notification
 * answers also reach the engine, through a signal handler that reads the file again whenever the
 * engine asks for them.
 */
#include "profile/permission_answers.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/url.h"
#include "profile/state_file.h"

namespace quolta::shell {
namespace {

constexpr const char* notifications_key = "notifications";
constexpr const char* downloads_key = "downloads";
// A file of answers is a few hundred bytes; anything far larger is not one.
constexpr std::size_t longest_answers_file = 64 * 1024;

// The character before the suffix must be a dot, so a name that merely ends alike does not match.
// With domain "example.com", "app.example.com" has '.' at index 15 - 11 - 1 = 3 and matches;
// "notexample.com" has 't' at index 2 and does not.
bool on_or_below(const std::string& host, const std::string& domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The caller owns the list and its origins and releases both with free_security_origins. No match
// gives a null pointer, which is GLib's empty list.
GList* security_origins(const NotificationAnswers& answers, bool allowed) {
  GList* list = nullptr;
  for (const auto& [origin, answer] : answers)
    if (answer == allowed) list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  return list;
}

void free_security_origins(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// A missing, oversized or malformed file reads as an empty object, so callers need no error path.
nlohmann::json read_answers_json(const std::filesystem::path& file) {
  const auto text = read_state_file(file);
  if (!text || text->size() > longest_answers_file) return nlohmann::json::object();
  // With exceptions switched off, a syntax error gives a discarded value, which the object test
  // below turns away.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

// The answers under `key`; none when any of them is damaged. Only origins as the client
// writes them: of `schemes`, exactly as the URL parser gives them back.
std::map<std::string, bool> read_answers(const std::filesystem::path& file, const char* key,
                                         std::initializer_list<std::string_view> schemes) {
  const auto json = read_answers_json(file);
  // The presence test has to come first: on a const JSON object, operator[] must not be given a
  // missing key.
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
  auto json = read_answers_json(file);
  // The section is emptied before it is filled, so an origin absent from `answers` is gone from
  // the file afterwards.
  json[key] = nlohmann::json::object();
  for (const auto& [origin, allowed] : answers) json[key][origin] = allowed;
  return replace_state_file(file, json.dump(2) + "\n");
}

}  // namespace

// Gives the key under which a page's answer is stored, or nothing when the page is not https or
// its host is outside `domains`. An empty list of domains admits no page.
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
  return read_answers(file, downloads_key, {"http", "https"});
}

common::Result<void> save_download_answers(const std::filesystem::path& file, const DownloadAnswers& answers) {
  return save_answers(file, downloads_key, answers);
}

void remember_notification_answers(WebKitWebContext* context, const std::filesystem::path& data_dir) {
  // Read again for each web process the engine starts, so a later one has today's answers.
  auto* file = new std::filesystem::path(data_dir / permission_answers_file_name);
  // The closure owns the heap-allocated path, and its destroy callback deletes it when the handler
  // is disconnected or the context goes away.
  g_signal_connect_data(context, "initialize-notification-permissions",
                        G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                          const auto answers = read_notification_answers(*static_cast<std::filesystem::path*>(data));
                          GList* allowed = security_origins(answers, true);
                          GList* denied = security_origins(answers, false);
                          webkit_web_context_initialize_notification_permissions(context, allowed, denied);
                          // The engine's call only borrows the two lists, so they are freed here.
                          free_security_origins(allowed);
                          free_security_origins(denied);
                        }),
                        file, [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); },
                        GConnectFlags{});
}

}  // namespace quolta::shell
