/*
 * Carries the downloads of a web view from their start to a saved file and reports each one in a
 * notice. A handler on the web context finds the Downloads object stored on the view and passes
 * the download to it; from then on the download's signals work on one Active record. Data goes to
 * a partial file, which takes its final name once complete. WebKit emits "finished" after "failed"
 * too, so failing only marks the record and finishing releases it.
 */
#include "downloads.h"

#include <glib/gstdio.h>

#include <algorithm>

#include "download_names.h"
#include "shell/opener.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

// The Downloads object of a web view, kept on the view.
constexpr const char* downloads_key = "quolta-downloads";
// Marks a web context whose "download-started" signal is already connected.
constexpr const char* routed_key = "quolta-downloads-routed";

std::string file_uri(const std::filesystem::path& path) {
  // g_filename_to_uri refuses a path that is not absolute; the result is then an empty string.
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

bool path_exists(const std::filesystem::path& path) {
  GStatBuf info;
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as an
  // existing name.
  return g_lstat(path.c_str(), &info) == 0;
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
  // The call returns at once and is answered later from the main loop, after this function's
  // locals are gone. The callback therefore gets its own heap copy of the folder and deletes it
  // whether the call worked or not.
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

// The reason a download failed, in words for its notice.
std::string failure_reason(const GError* error) {
  if (!error) return _("unknown error");
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    return common::translated("it could not be written: {}", error->message);
  return error->message;
}

}  // namespace

// One running download. The record is on the heap because the signal handlers hold its address; it
// owns a reference to the download and stays in the owner's active_ until forget() takes it out.
// An empty partial_path means that there is no file to remove yet.
struct Downloads::Active {
  Downloads* owner;
  WebKitDownload* download;
  NoticeId notice = 0;
  std::string name;                  // the file's final name
  std::filesystem::path final_path;  // empty until a destination is decided
  std::filesystem::path partial_path;
  bool failed = false;  // its notice already says so
};

Downloads::Downloads(WebKitWebView* view, Notices& notices, std::filesystem::path folder)
    : view_(view), notices_(notices), fixed_folder_(std::move(folder)) {
  g_object_set_data(G_OBJECT(view_), downloads_key, this);
}

Downloads::~Downloads() {
  g_object_set_data(G_OBJECT(view_), downloads_key, nullptr);
  // The window goes: nothing could report these any more, so they stop and leave nothing.
  for (Active* active : std::vector(active_)) {
    // Disconnecting comes before the cancel, so the cancel does not call back into an object that
    // is being destroyed. That is also why the partial file and the record are dealt with here and
    // not in failed() and finished().
    g_signal_handlers_disconnect_by_data(active->download, active);
    webkit_download_cancel(active->download);
    if (!active->partial_path.empty()) g_unlink(active->partial_path.c_str());
    forget(*active);
  }
}

void Downloads::route_downloads_of(WebKitWebContext* context) {
  // Several views can share a context. A second connection would run start() twice for the same
  // download.
  if (g_object_get_data(G_OBJECT(context), routed_key)) return;
  g_object_set_data(G_OBJECT(context), routed_key, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     // A download may have no view, or one whose Downloads object is gone and has
                     // cleared its key. With nobody to choose a destination or show a notice, it
                     // is cancelled.
                     WebKitWebView* view = webkit_download_get_web_view(download);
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

std::filesystem::path Downloads::folder() const {
  return fixed_folder_.empty() ? downloads_directory() : fixed_folder_;
}

void Downloads::start(WebKitDownload* download) {
  auto* active = new Active{.owner = this, .download = WEBKIT_DOWNLOAD(g_object_ref(download))};
  active_.push_back(active);
  // WebKit then refuses to write over a file that turns up at the partial path after the name was
  // chosen.
  webkit_download_set_allow_overwrite(download, FALSE);
  active->notice = notices_.add(GTK_MESSAGE_INFO, _("Downloading…"),
                                {{_("Cancel"), [download] { webkit_download_cancel(download); }}});
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload*, const char* suggested, gpointer data) -> gboolean {
                     auto* active = static_cast<Active*>(data);
                     Downloads* self = active->owner;
                     return self->decide_destination(*active, suggested ? suggested : "");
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

// Picks the final and partial paths before data is written. TRUE tells WebKit that the destination
// question is handled, also on the path that cancels.
bool Downloads::decide_destination(Active& active, const std::string& suggested) {
  const std::filesystem::path dir = folder();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    // Set before the cancel, which itself leads to failed(): the mark makes that method keep this
    // message and not replace it with "cancelled".
    active.failed = true;
    notices_.update(active.notice, GTK_MESSAGE_ERROR,
                    common::translated("Could not save {}: the folder {} cannot be made.",
                                       safe_file_name(suggested), dir.string()));
    webkit_download_cancel(active.download);
    return TRUE;
  }
  // A name is taken when the file, or the partial file of a download still running, is there.
  active.name = unique_file_name(safe_file_name(suggested), [&](const std::string& name) {
    // With "a.pdf" in the folder and a partial file standing for "a (1).pdf", the new download
    // becomes "a (2).pdf". Looking at partial files keeps two running downloads off the same name.
    return path_exists(dir / name) || path_exists(dir / partial_file_name(name));
  });
  active.final_path = dir / active.name;
  active.partial_path = dir / partial_file_name(active.name);
  webkit_download_set_destination(active.download, active.partial_path.c_str());
  notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Downloading {}…", active.name),
                  {{_("Cancel"), [download = active.download] { webkit_download_cancel(download); }}});
  return TRUE;
}

void Downloads::failed(Active& active, const GError* error) {
  // Runs ahead of the check on the mark, so the partial file goes whichever way the download
  // failed.
  if (!active.partial_path.empty()) g_unlink(active.partial_path.c_str());
  // Stopped by us after telling why (its folder could not be made).
  if (active.failed) return;
  // From here finished() skips the move and leaves the notice alone.
  active.failed = true;
  // The name is still empty when the download fails before its destination was decided.
  const std::string name = active.name.empty() ? std::string(_("the file")) : active.name;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Download of {} cancelled.", name));
  } else {
    notices_.update(active.notice, GTK_MESSAGE_ERROR,
                    common::translated("Download of {} failed: {}", name, failure_reason(error)));
  }
}

// Last step for a download, failed or not. The record must not be used by the caller afterwards,
// because forget() schedules its deletion.
void Downloads::finished(Active& active) {
  if (!active.failed) {
    // The complete file takes its final name, unless one of that name appeared meanwhile;
    // then it gets the next free one. Nothing is ever replaced.
    const std::filesystem::path dir = active.final_path.parent_path();
    GFile* partial = g_file_new_for_path(active.partial_path.c_str());
    GError* error = nullptr;
    for (int tries = 0; tries < 100; ++tries) {
      GFile* target = g_file_new_for_path(active.final_path.c_str());
      // Without the overwrite flag an existing target gives G_IO_ERROR_EXISTS. The move itself
      // reports the clash, so a file created since the last look at the folder is noticed as well.
      const bool moved = g_file_move(partial, target, G_FILE_COPY_NOFOLLOW_SYMLINKS, nullptr, nullptr, nullptr, &error);
      g_object_unref(target);
      if (moved || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS)) break;
      // GLib expects an empty error pointer on each call, so it is cleared before the next try. If
      // "a.pdf" has appeared meanwhile, that try goes to "a (1).pdf".
      g_clear_error(&error);
      active.name = unique_file_name(active.name, [&](const std::string& name) {
        return path_exists(dir / name) || path_exists(dir / partial_file_name(name));
      });
      active.final_path = dir / active.name;
    }
    g_object_unref(partial);
    if (error) {
      g_unlink(active.partial_path.c_str());
      notices_.update(active.notice, GTK_MESSAGE_ERROR,
                      common::translated("Download of {} failed: it could not be saved: {}", active.name, error->message));
      g_error_free(error);
    } else {
      // The buttons can be pressed long after the record is deleted, so they capture a copy of the
      // path and not the record.
      const std::filesystem::path saved = active.final_path;
      notices_.update(active.notice, GTK_MESSAGE_INFO, common::translated("Saved {}", active.name),
                      {{_("Open"), [saved] { open_file(saved); }}, {_("Show in folder"), [saved] { show_in_folder(saved); }}});
    }
  }
  forget(active);
}

void Downloads::forget(Active& active) {
  // Matches handlers by their data pointer, which removes the three that start() connected for
  // this record.
  g_signal_handlers_disconnect_by_data(active.download, &active);
  std::erase(active_, &active);
  // Called from the download's own signals: let go of it once they are over.
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Touches the record alone and never its owner, so it may run after the Downloads object
        // is gone. The unref gives back the reference taken in start().
        auto* active = static_cast<Active*>(data);
        g_object_unref(active->download);
        delete active;
        return G_SOURCE_REMOVE;
      },
      &active);
}

}  // namespace quolta::shell
