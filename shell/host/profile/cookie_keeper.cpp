/*
 * Keeps a second, durable copy of the persistent cookies beside the engine's own cookie file. At
 * the start `keep_cookies` merges both files, repairs the engine's file, hands it to the engine
 * and attaches a `CookieKeeper` to the cookie manager. From then on a change signal or the regular
 * look leads to a fetch of the whole store, `reconcile` works out what the copy should hold, and
 * `write` saves it on a worker thread if it differs. A marker cookie tells deleted cookies from
 * lost ones. The keeper's state is touched only in main loop callbacks; the worker gets its own
 * copy of the path and text.
 */
#include "profile/cookie_keeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "common/diagnostic.h"
#include "common/unique_fd.h"
#include "kept_cookies.h"
#include "profile/state_file.h"

namespace quolta::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* engine_file_name = "cookies";
// `keep_cookies` stores the keeper on the manager under this key and `save_kept_cookies_now` finds
// it there.
constexpr const char* keeper_key = "quolta-cookie-keeper";
// The copy is written once the store has been quiet this long, and while it keeps
// changing (a page that renews a cookie many times a second), at least this often.
constexpr auto settle_time = std::chrono::milliseconds(300);
constexpr auto longest_delay = std::chrono::milliseconds(1000);
// Limits how long `save_now` may hold up the end of the program.
constexpr auto longest_final_wait = std::chrono::seconds(3);
// The store is also looked at this often: after its network process restarted, the engine
// no longer reports changes, so a look is the only way to see the restart and what it lost.
constexpr guint look_interval_seconds = 2;
// A session cookie on a host no page can be on. Session cookies live only in the store's
// memory, so when it is gone the store has been rebuilt from its file since it was set:
// its network process was restarted, and what it lacks then was lost, not deleted.
constexpr const char* marker_host = "cookie-store-marker.invalid";
constexpr const char* marker_name = "store-marker";

// Wall clock time, since expiries are seconds since the epoch; the delays in `changed` use the
// steady `Clock`, which a clock adjustment does not move.
std::int64_t unix_now() { return g_get_real_time() / G_USEC_PER_SEC; }

const char* same_site_text(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_STRICT: return "Strict";
    case SOUP_SAME_SITE_POLICY_LAX: return "Lax";
    case SOUP_SAME_SITE_POLICY_NONE: break;
  }
  return "None";
}

// Gives nullopt for a session cookie, which has no expiry and so no place in the copy. Null
// strings from libsoup become empty ones, as a `std::string` cannot be made from null.
std::optional<StoredCookie> stored_cookie(SoupCookie* cookie) {
  GDateTime* expires = soup_cookie_get_expires(cookie);
  if (!expires) return std::nullopt;  // a session cookie
  return StoredCookie{.domain = soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "",
                      .path = soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "",
                      .name = soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "",
                      .value = soup_cookie_get_value(cookie) ? soup_cookie_get_value(cookie) : "",
                      .expires = g_date_time_to_unix(expires),
                      .secure = soup_cookie_get_secure(cookie) != FALSE,
                      .http_only = soup_cookie_get_http_only(cookie) != FALSE,
                      .same_site = same_site_text(soup_cookie_get_same_site_policy(cookie))};
}

SoupCookie* soup_cookie_from(const StoredCookie& stored, std::int64_t now) {
  // For libsoup a `max_age` of -1 means a session cookie and 0 one already expired, so the lower
  // bound of 1 keeps the cookie persistent. The upper bound keeps the cast in range: 3,000,000,000
  // seconds left become 2,147,483,647.
  const int max_age = static_cast<int>(std::clamp<std::int64_t>(stored.expires - now, 1, INT_MAX));
  SoupCookie* cookie = soup_cookie_new(stored.name.c_str(), stored.value.c_str(), stored.domain.c_str(),
                                       stored.path.c_str(), max_age);
  // The exact expiry then replaces the one reckoned from `max_age`. A time outside the range of
  // GDateTime gives null, and the clamped age stays in force.
  g_autoptr(GDateTime) expires = g_date_time_new_from_unix_utc(stored.expires);
  if (expires) soup_cookie_set_expires(cookie, expires);
  soup_cookie_set_secure(cookie, stored.secure);
  soup_cookie_set_http_only(cookie, stored.http_only);
  // An empty `same_site` (a line without the eighth column) matches none of these and leaves the
  // policy that libsoup gave the new cookie.
  if (stored.same_site == "Strict") soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  else if (stored.same_site == "Lax") soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  else if (stored.same_site == "None") soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE);
  return cookie;
}

// Starts the addition and returns at once; a failure is dropped in the callback. The caller still
// owns `cookie` and frees it.
void add_to_store(WebKitCookieManager* manager, SoupCookie* cookie) {
  webkit_cookie_manager_add_cookie(
      manager, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      },
      nullptr);
}

void add_marker(WebKitCookieManager* manager) {
  // The age of -1 makes this a session cookie, so the engine does not write it to its file and a
  // store rebuilt from that file lacks it.
  g_autoptr(SoupCookie) marker = soup_cookie_new(marker_name, "1", marker_host, "/", -1);
  add_to_store(manager, marker);
}

// In one order, so that the same cookies give the same file.
std::vector<StoredCookie> sorted(std::vector<StoredCookie> cookies) {
  // The lists sorted here hold each domain, path and name once, so these three settle the order
  // and two lists can be compared with ==.
  std::ranges::sort(cookies, [](const StoredCookie& a, const StoredCookie& b) {
    return std::tie(a.domain, a.path, a.name) < std::tie(b.domain, b.path, b.name);
  });
  return cookies;
}

std::vector<StoredCookie> read_cookie_file(const std::filesystem::path& file) {
  const auto text = read_state_file(file);
  return text ? parse_cookie_text(*text) : std::vector<StoredCookie>{};
}

// The engine's file readable by the user alone. The engine rewrites it in place, so the
// mode it has is the mode it keeps; a missing file is made empty with that mode.
void make_engine_file_private(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so the mode of a file elsewhere is not
  // changed through it.
  const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return;
  // Takes away the rights of group and others and keeps the user's: 0644 & 0700 gives 0600.
  if (S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) ::fchmod(fd.get(), status.st_mode & 0700);
}

// Follows one cookie manager and keeps the copy in step with it. At most one fetch and one write
// are under way at a time; what comes meanwhile is remembered in `fetch_again_` and
// `waiting_text_` and started by the callback that ends the current one.
class CookieKeeper {
 public:
  CookieKeeper(WebKitCookieManager* manager, std::filesystem::path file, std::vector<StoredCookie> kept,
               bool write_now)
      : manager_(manager), file_(std::move(file)), kept_(std::move(kept)) {
    g_signal_connect(manager_, "changed", G_CALLBACK(on_changed), this);
    add_marker(manager_);
    look_timer_ = g_timeout_add_seconds(
        look_interval_seconds,
        [](gpointer self) -> gboolean {
          static_cast<CookieKeeper*>(self)->fetch();
          return G_SOURCE_CONTINUE;
        },
        this);
    if (write_now) write(cookie_text(kept_));
  }
  ~CookieKeeper() {
    // The timers and the signal carry a bare `this`, so they have to go before the object does.
    if (timer_) g_source_remove(timer_);
    if (look_timer_) g_source_remove(look_timer_);
    g_signal_handlers_disconnect_by_data(manager_, this);
  }
  CookieKeeper(const CookieKeeper&) = delete;
  CookieKeeper& operator=(const CookieKeeper&) = delete;

  // A set `timer_` means a reported change has not been fetched yet, so its delay is cut short.
  // The main loop is then run by hand until fetch and write are done or the time is up.
  void save_now() {
    if (timer_) {
      g_source_remove(timer_);
      timer_ = 0;
      fetch();
    }
    bool waited_out = false;
    const guint limit = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(longest_final_wait).count()),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &waited_out, nullptr);
    while ((fetching_ || writing_) && !waited_out) g_main_context_iteration(nullptr, TRUE);
    // The timer points at `waited_out` on this stack frame, so it must be gone before the return.
    // If it fired it has already removed itself.
    if (!waited_out) g_source_remove(limit);
  }

 private:
  static void on_changed(WebKitCookieManager*, gpointer self) { static_cast<CookieKeeper*>(self)->changed(); }

  // Each change restarts the quiet period, but the end of the wait stays within `longest_delay` of
  // the first change. With the first change at 0 ms and another at 900 ms, the delay is min(300,
  // 100) = 100 ms, so the fetch starts at 1000 ms and not at 1200.
  void changed() {
    const auto now = Clock::now();
    if (!timer_) first_change_ = now;
    else g_source_remove(timer_);
    const auto delay = std::min<Clock::duration>(settle_time, first_change_ + longest_delay - now);
    timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT,
        static_cast<guint>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())),
        [](gpointer self) -> gboolean {
          auto* keeper = static_cast<CookieKeeper*>(self);
          // Cleared first, so that the next change begins a new burst with its own `first_change_`
          // and no one removes a source that has ended.
          keeper->timer_ = 0;
          keeper->fetch();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void fetch() {
    // The running fetch may have read the store before the latest change, so one more is needed
    // after it. Several requests during one fetch come down to a single repeat.
    if (fetching_) {
      fetch_again_ = true;
      return;
    }
    fetching_ = true;
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, on_fetched, this);
  }

  static void on_fetched(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<CookieKeeper*>(data);
    g_autoptr(GError) error = nullptr;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    // Must be false before the repeat below, or `fetch` would only set `fetch_again_` again.
    self->fetching_ = false;
    // After a failed read `kept_` stays as it is: an unreadable store must not be taken for an
    // empty one, which would clear the copy.
    if (error) {
      self->report("cannot read the cookie store: " + std::string(error->message));
    } else {
      self->reconcile(cookies);
    }
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    if (self->fetch_again_) {
      self->fetch_again_ = false;
      self->fetch();
    }
  }

  // With the marker present, a cookie missing from the store was deleted or has expired, and
  // leaves the copy too. Without it the store was rebuilt, so unexpired cookies that only the copy
  // has are put back and stay in the copy.
  void reconcile(GList* cookies) {
    std::vector<StoredCookie> store;
    bool marker_present = false;
    for (GList* item = cookies; item; item = item->next) {
      auto* cookie = static_cast<SoupCookie*>(item->data);
      if (g_strcmp0(soup_cookie_get_domain(cookie), marker_host) == 0 &&
          g_strcmp0(soup_cookie_get_name(cookie), marker_name) == 0) {
        marker_present = true;
        continue;
      }
      if (auto stored = stored_cookie(cookie)) store.push_back(std::move(*stored));
    }
    const std::int64_t now = unix_now();
    StoreReconciled result = reconcile_with_store(store, kept_, !marker_present, now);
    if (!marker_present) {
      // The lost cookies are requested before the marker: once the marker is seen, whatever is
      // missing counts as deleted.
      for (const StoredCookie& lost : result.lost) {
        g_autoptr(SoupCookie) cookie = soup_cookie_from(lost, now);
        add_to_store(manager_, cookie);
      }
      add_marker(manager_);
    }
    auto kept = sorted(std::move(result.kept));
    // Regular looks mostly end here, without touching the disk.
    if (kept == kept_) return;
    kept_ = std::move(kept);
    write(cookie_text(kept_));
  }

  // One write at a time, on a worker thread (flushing to disk can take a while); a newer
  // text that comes meanwhile replaces any older one still waiting.
  void write(std::string text) {
    if (writing_) {
      waiting_text_ = std::move(text);
      return;
    }
    writing_ = true;
    GTask* task = g_task_new(nullptr, nullptr, on_written, this);
    // The task owns this pair and frees it, so the worker thread reads nothing of the keeper.
    g_task_set_task_data(task, new std::pair<std::filesystem::path, std::string>(file_, std::move(text)),
                         [](gpointer data) { delete static_cast<std::pair<std::filesystem::path, std::string>*>(data); });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
      const auto& [file, text] = *static_cast<std::pair<std::filesystem::path, std::string>*>(data);
      if (auto written = replace_file_durably(file, text); !written)
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", written.error().message.c_str());
      else
        g_task_return_boolean(task, TRUE);
    });
    // Drops only this function's reference; the running task holds its own until `on_written` has
    // been called.
    g_object_unref(task);
  }

  static void on_written(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<CookieKeeper*>(data);
    g_autoptr(GError) error = nullptr;
    if (!g_task_propagate_boolean(G_TASK(result), &error))
      self->report("cannot write " + self->file_.string() + ": " + (error ? error->message : ""));
    // Cleared before the waiting text is passed on, otherwise `write` would just queue it again.
    self->writing_ = false;
    if (self->waiting_text_) {
      std::string text = std::move(*self->waiting_text_);
      self->waiting_text_.reset();
      self->write(std::move(text));
    }
  }

  // Once per distinct problem: a store that keeps changing would repeat it every second.
  void report(const std::string& problem) {
    if (problem == last_problem_) return;
    last_problem_ = problem;
    common::diagnostic("quolta: {}", problem);
  }

  // Held without a reference: the keeper is owned by the manager, and a reference back would keep
  // both alive.
  WebKitCookieManager* manager_;
  std::filesystem::path file_;
  // Sorted; the cookies last handed to `write`, or those found in the file at the start.
  // `reconcile` compares against it.
  std::vector<StoredCookie> kept_;
  guint timer_ = 0;
  guint look_timer_ = 0;
  // Has a meaning only while `timer_` is set.
  Clock::time_point first_change_;
  bool fetching_ = false;
  bool fetch_again_ = false;
  bool writing_ = false;
  std::optional<std::string> waiting_text_;
  std::string last_problem_;
};

}  // namespace

void keep_cookies(WebKitCookieManager* manager, const std::filesystem::path& data_dir) {
  const auto engine_file = data_dir / engine_file_name;
  const auto kept_file = data_dir / kept_cookies_file_name;
  const auto kept_before = read_state_file(kept_file);
  // `kept_before` stays separate from the parsed list because a missing file and an empty one give
  // the same list, yet only the missing one must be written below.
  const auto kept = kept_before ? parse_cookie_text(*kept_before) : std::vector<StoredCookie>{};
  const CookiesAtStart start = cookies_at_start(read_cookie_file(engine_file), kept, unix_now());

  // Before the engine first reads its file: what the file lost goes back into it.
  if (start.engine_changed) {
    if (auto written = replace_file_durably(engine_file, cookie_text(start.engine)); !written)
      common::diagnostic("quolta: cannot restore cookies into {}: {}", engine_file.string(), written.error().message);
  }
  // Done before the engine is given the path, so that it finds the file existing and with the
  // right mode.
  make_engine_file_private(engine_file);
  webkit_cookie_manager_set_persistent_storage(manager, engine_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);

  auto new_kept = sorted(start.kept);
  // Both sides are sorted, so a copy that differs only in the order of its lines is not rewritten.
  const bool write_now = !kept_before || new_kept != sorted(kept);
  // The manager owns the keeper and deletes it when it is itself destroyed.
  g_object_set_data_full(G_OBJECT(manager), keeper_key,
                         new CookieKeeper(manager, kept_file, std::move(new_kept), write_now),
                         [](gpointer keeper) { delete static_cast<CookieKeeper*>(keeper); });
}

void save_kept_cookies_now(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  WebKitCookieManager* manager = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
  auto* keeper = manager ? static_cast<CookieKeeper*>(g_object_get_data(G_OBJECT(manager), keeper_key)) : nullptr;
  // Without a manager, or without an earlier `keep_cookies` on it, there is nothing to save.
  if (keeper) keeper->save_now();
}

}  // namespace quolta::shell
