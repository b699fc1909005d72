#include "downloads/downloads.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "download_names.h"
#include "profile/permission_answers.h"
#include "shell/opener.h"
#include "common/i18n.h"
#include "common/url.h"

namespace quolta::shell {
namespace {

// The Downloads object of a web view, kept on the view.
constexpr const char* downloads_key = "quolta-downloads";
constexpr const char* routed_key = "quolta-downloads-routed";
// The web view whose Downloads take a view's downloads instead of its own.
constexpr const char* lent_to_key = "quolta-downloads-lent-to";

std::string file_uri(const std::filesystem::path& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

void open_file(const std::filesystem::path& path) { (void)open_url(file_uri(path)); }

// Asks the file manager to show the file selected in its folder; without one, the folder
// is opened the ordinary way.
void show_in_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    open_file(folder);
    return;
  }
  const std::string uri = file_uri(path);
  const gchar* items[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* folder = static_cast<std::filesystem::path*>(data);
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) open_file(*folder);
        delete folder;
      },
      new std::filesystem::path(folder));
}

// Progress reaches the notice at most this often: enough to see it move, little work for
// a fast download.
constexpr auto progress_interval = std::chrono::milliseconds(250);

std::string size_text(std::uint64_t bytes) {
  g_autofree gchar* text = g_format_size(bytes);
  return text;
}

// The length the response declared for the bytes the download saves: its Content-Length,
// unless the transfer was compressed (then the declared length counts compressed bytes,
// and the engine saves them decoded).
std::optional<std::uint64_t> declared_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers || !soup_message_headers_get_one(headers, "Content-Length")) return std::nullopt;
  if (const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
      encoding && g_ascii_strcasecmp(encoding, "identity") != 0)
    return std::nullopt;
  return webkit_uri_response_get_content_length(response);
}

// The reason a download failed, in words for its notice.
std::string failure_reason(const GError* error) {
  if (!error) return _("unknown error");
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    return common::translated("it could not be written: {}", error->message);
  return error->message;
}

}  // namespace

struct Downloads::Active {
  Downloads* owner;
  WebKitDownload* download;
  NoticeId notice = 0;
  std::string name;                  // the file's final name
  std::filesystem::path final_path;  // empty until a destination is decided
  std::filesystem::path partial_path;
  bool failed = false;  // its notice already says so
  std::chrono::steady_clock::time_point progress_shown{};
  guint progress_timer = 0;  // shows progress that came too soon after the last
};

Downloads::Downloads(WebKitWebView* view, Notices& notices, std::filesystem::path folder,
                     std::optional<std::filesystem::path> data_dir)
    : view_(view),
      notices_(notices),
      fixed_folder_(std::move(folder)),
      answers_file_(data_dir ? std::optional(*data_dir / permission_answers_file_name) : std::nullopt) {
  g_object_set_data(G_OBJECT(view_), downloads_key, this);
  // Only the user's own presses: a page cannot make the window get one.
  const auto pressed = +[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
      static_cast<Downloads*>(data)->unspent_press_ = true;
    return FALSE;
  };
  g_signal_connect(view_, "button-press-event", G_CALLBACK(pressed), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(pressed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* self = static_cast<Downloads*>(data);
                     const char* address = webkit_web_view_get_uri(view);
                     const auto url = common::Url::parse(address ? address : "");
                     self->page_origin_ = url ? url->origin() : "";
                     self->page_started_one_ = false;
                   }),
                   this);
}

Downloads::~Downloads() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_set_data(G_OBJECT(view_), downloads_key, nullptr);
  // The window goes: nothing could report these any more, so they stop and leave nothing.
  for (Active* active : std::vector(active_)) {
    g_signal_handlers_disconnect_by_data(active->download, active);
    webkit_download_cancel(active->download);
    if (!active->partial_path.empty()) g_unlink(active->partial_path.c_str());
    forget(*active);
  }
}

void Downloads::route_downloads_of(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), routed_key)) return;
  g_object_set_data(G_OBJECT(context), routed_key, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     WebKitWebView* view = webkit_download_get_web_view(download);
                     if (auto* lent_to = view ? g_object_get_data(G_OBJECT(view), lent_to_key) : nullptr)
                       view = WEBKIT_WEB_VIEW(lent_to);
                     auto* owner = view ? static_cast<Downloads*>(g_object_get_data(G_OBJECT(view), downloads_key))
                                        : nullptr;
                     if (owner) {
                       owner->start(download);
                     } else {
                       webkit_download_cancel(download);
                     }
                   }),
                   nullptr);
}

void Downloads::lend_downloads(WebKitWebView* from, WebKitWebView* to) {
  g_object_set_data_full(G_OBJECT(from), lent_to_key, g_object_ref(to), g_object_unref);
}

void Downloads::take_back_downloads(WebKitWebView* from) { g_object_set_data(G_OBJECT(from), lent_to_key, nullptr); }

std::filesystem::path Downloads::folder() const {
  return fixed_folder_.empty() ? downloads_directory() : fixed_folder_;
}

Downloads::Verdict Downloads::judge(const std::string& origin) {
  if (unspent_press_) {
    unspent_press_ = false;
    return Verdict::go;
  }
  if (!page_started_one_) {
    page_started_one_ = true;
    return Verdict::go;
  }
  auto known = answered_this_run_;
  if (answers_file_) known.merge(read_download_answers(*answers_file_));
  if (const auto found = known.find(origin); found != known.end()) return found->second ? Verdict::go : Verdict::refuse;
  return Verdict::ask;
}

void Downloads::start(WebKitDownload* download) {
  std::string origin = page_origin_;
  if (origin.empty() || origin == "null") {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const auto url = common::Url::parse(request ? webkit_uri_request_get_uri(request) : "");
    origin = url ? url->origin() : "";
  }
  const Verdict verdict = judge(origin);
  if (verdict != Verdict::go) {
    // Stopped at once: a download waiting for an answer would hold one of the few
    // connections to its host the page has. Allowed, it is asked for again.
    if (verdict == Verdict::ask) {
      WebKitURIRequest* request = webkit_download_get_request(download);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri) held_.push_back({origin, uri});
      ask(origin);
    }
    // Decided here, so the engine never picks a place of its own.
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload*, const char*, gpointer) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    return;
  }
  auto* active = new Active{.owner = this, .download = WEBKIT_DOWNLOAD(g_object_ref(download))};
  active_.push_back(active);
  active->notice = notices_.add(GTK_MESSAGE_INFO, _("Downloading…"),
                                {{_("Cancel"), [download] { webkit_download_cancel(download); }}});
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload*, const char* suggested, gpointer data) -> gboolean {
                     auto* active = static_cast<Active*>(data);
                     Downloads* self = active->owner;
                     return self->decide_destination(*active, suggested ? suggested : "");
                   }),
                   active);
  g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, gpointer data) {
                     auto* active = static_cast<Active*>(data);
                     Downloads* self = active->owner;
                     self->received_data(*active);
                   }),
                   active);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                     auto* active = static_cast<Active*>(data);
                     Downloads* self = active->owner;
                     self->failed(*active, error);
                   }),
                   active);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                     auto* active = static_cast<Active*>(data);
                     Downloads* self = active->owner;
                     self->finished(*active);
                   }),
                   active);
}

void Downloads::ask(const std::string& origin) {
  const auto url = common::Url::parse(origin);
  const std::string host = url ? url->host() : origin;
  // One question per origin, however many of its downloads wait for it.
  questions_[origin] = notices_.update(
      questions_[origin], GTK_MESSAGE_QUESTION, common::translated("{} wants to download several files", host),
      {{_("Allow"), [this, origin] { answer(origin, true); }}, {_("Deny"), [this, origin] { answer(origin, false); }}});
}

void Downloads::answer(const std::string& origin, bool allowed) {
  answered_this_run_[origin] = allowed;
  if (answers_file_) {
    auto answers = read_download_answers(*answers_file_);
    answers[origin] = allowed;
    // Not kept when it cannot be written: the answer holds for this run.
    (void)save_download_answers(*answers_file_, answers);
  }
  if (const auto asked = questions_.find(origin); asked != questions_.end()) {
    notices_.close(asked->second);
    questions_.erase(asked);
  }
  std::vector<std::string> allowed_uris;
  std::erase_if(held_, [&](const Held& held) {
    if (held.origin != origin) return false;
    if (allowed) allowed_uris.push_back(held.uri);
    return true;
  });
  // They come back as downloads of this origin, which now go.
  for (const std::string& uri : allowed_uris) webkit_web_view_download_uri(view_, uri.c_str());
}

bool Downloads::decide_destination(Active& active, const std::string& suggested) {
  const std::filesystem::path dir = folder();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    active.failed = true;
    notices_.update(active.notice, GTK_MESSAGE_ERROR,
                    common::translated("Could not save {}: the folder {} cannot be made.",
                                       safe_file_name(suggested), dir.string()));
    webkit_download_cancel(active.download);
    return TRUE;
  }
  // The name is claimed now, by its partial file: a download choosing at the same moment
  // sees it taken before the engine has written anything.
  const std::string wanted = safe_file_name(suggested);
  auto claimed = claim_download_name(dir, wanted);
  if (!claimed) {
    active.failed = true;
    notices_.update(active.notice, GTK_MESSAGE_ERROR,
                    common::translated("Could not save {} in {}: {}", wanted, dir.string(), claimed.error().message));
    webkit_download_cancel(active.download);
    return TRUE;
  }
  active.name = *claimed;
  active.final_path = dir / active.name;
  active.partial_path = dir / partial_file_name(active.name);
  // The partial file is the empty claim just made: the engine writes over it.
  webkit_download_set_allow_overwrite(active.download, TRUE);
  webkit_download_set_destination(active.download, active.partial_path.c_str());
  notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Downloading {}…", active.name),
                  {{_("Cancel"), [download = active.download] { webkit_download_cancel(download); }}});
  return TRUE;
}

void Downloads::received_data(Active& active) {
  if (active.failed || active.name.empty() || active.progress_timer) return;
  const auto since = std::chrono::steady_clock::now() - active.progress_shown;
  if (since >= progress_interval) return show_progress(active);
  // Shown a moment later, so the notice never stays behind what has arrived.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(progress_interval - since);
  active.progress_timer = g_timeout_add(static_cast<guint>(wait.count()),
                                        [](gpointer data) -> gboolean {
                                          auto* active = static_cast<Active*>(data);
                                          active->progress_timer = 0;
                                          active->owner->show_progress(*active);
                                          return G_SOURCE_REMOVE;
                                        },
                                        &active);
}

void Downloads::show_progress(Active& active) {
  if (active.failed) return;
  active.progress_shown = std::chrono::steady_clock::now();
  const std::uint64_t received = webkit_download_get_received_data_length(active.download);
  const auto total = declared_length(active.download);
  if (total && *total > 0) {
    const std::string text =
        common::translated("Downloading {}… {} of {}", active.name, size_text(received), size_text(*total));
    notices_.show_progress(active.notice, text,
                           {.fraction = static_cast<double>(received) / static_cast<double>(*total)});
  } else {
    const std::string text = common::translated("Downloading {}… {}", active.name, size_text(received));
    notices_.show_progress(active.notice, text, {.fraction = std::nullopt});
  }
}

void Downloads::failed(Active& active, const GError* error) {
  if (!active.partial_path.empty()) g_unlink(active.partial_path.c_str());
  // Stopped by us after telling why (its folder could not be made).
  if (active.failed) return;
  active.failed = true;
  const std::string name = active.name.empty() ? std::string(_("the file")) : active.name;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Download of {} cancelled.", name));
  } else {
    notices_.update(active.notice, GTK_MESSAGE_ERROR,
                    common::translated("Download of {} failed: {}", name, failure_reason(error)));
  }
}

void Downloads::finished(Active& active) {
  if (!active.failed) {
    const std::uint64_t received = webkit_download_get_received_data_length(active.download);
    const auto declared = declared_length(active.download);
    // A server that closes the connection early without chunked encoding or TLS gives no
    // error at all: fewer bytes than declared is a broken transfer all the same.
    if (declared && received < *declared) {
      g_unlink(active.partial_path.c_str());
      notices_.update(active.notice, GTK_MESSAGE_ERROR,
                      common::translated("Download of {} failed: the transfer ended early ({} of {} bytes)",
                                         active.name, common::grouped_number(received), common::grouped_number(*declared)));
      forget(active);
      return;
    }
    // The complete file takes its final name, unless one of that name appeared meanwhile;
    // then it gets the next free one. Nothing is ever replaced.
    const std::filesystem::path dir = active.final_path.parent_path();
    auto placed = move_into_place(dir, active.partial_path, active.name);
    if (!placed) {
      g_unlink(active.partial_path.c_str());
      notices_.update(active.notice, GTK_MESSAGE_ERROR,
                      common::translated("Download of {} failed: it could not be saved: {}", active.name,
                                         placed.error().message));
    } else {
      active.name = *placed;
      const std::filesystem::path saved = dir / active.name;
      notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Saved {}", active.name),
                      {{_("Open"), [saved] { open_file(saved); }}, {_("Show in folder"), [saved] { show_in_folder(saved); }}});
    }
  }
  forget(active);
}

void Downloads::forget(Active& active) {
  if (active.progress_timer) g_source_remove(active.progress_timer);
  active.progress_timer = 0;
  g_signal_handlers_disconnect_by_data(active.download, &active);
  std::erase(active_, &active);
  // Called from the download's own signals: let go of it once they are over.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* active = static_cast<Active*>(data);
        g_object_unref(active->download);
        delete active;
        return G_SOURCE_REMOVE;
      },
      &active);
}

void attach_downloads(PageSite& site, std::filesystem::path folder) {
  // A window its pages open keeps no answers of its own.
  auto* downloads = new Downloads(site.view(), site.notices(), std::move(folder),
                                  site.main_view() ? site.data_dir() : std::nullopt);
  Downloads::route_downloads_of(webkit_web_view_get_context(site.view()));
  g_signal_connect(site.window(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { delete static_cast<Downloads*>(data); }), downloads);
}

}  // namespace quolta::shell
