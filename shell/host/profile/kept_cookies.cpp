/*
 * Decides which cookies survive when the engine's list and the kept copy differ, and writes files
 * so that they outlast a crash. Both decisions first drop expired and repeated cookies, then let
 * the engine's version win and take from the copy only what the engine lacks. At the start that
 * happens in each case, later only when the store was reloaded.
 */
#include "kept_cookies.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <glib.h>

#include "common/unique_fd.h"

namespace quolta::shell {
namespace {

using CookieKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// The key only borrows the cookie's strings, so the cookie must outlive it and stay in place.
CookieKey key_of(const StoredCookie& cookie) { return {cookie.domain, cookie.path, cookie.name}; }

// The unexpired cookies, the last of each domain, path and name winning (the engine
// reads its file the same way).
std::vector<StoredCookie> unexpired(const std::vector<StoredCookie>& cookies, std::int64_t now) {
  std::vector<StoredCookie> result;
  // The keys view the strings of `cookies`, not of `result`, whose elements move as it grows.
  std::map<CookieKey, std::size_t> index;
  for (const StoredCookie& cookie : cookies) {
    if (cookie.expires <= now) continue;
    // A repeat takes the place of the earlier one: for A=1, B=2, A=3 the result is A=3, B=2.
    if (auto [at, added] = index.try_emplace(key_of(cookie), result.size()); !added) {
      result[at->second] = cookie;
      continue;
    }
    result.push_back(cookie);
  }
  return result;
}

// `into` with every cookie of `more` whose domain, path and name it lacks; those are also
// listed in `added`.
void add_missing(std::vector<StoredCookie>& into, const std::vector<StoredCookie>& more,
                 std::vector<StoredCookie>& added) {
  std::set<std::tuple<std::string, std::string, std::string>> present;
  for (const StoredCookie& cookie : into) present.emplace(cookie.domain, cookie.path, cookie.name);
  for (const StoredCookie& cookie : more) {
    if (present.contains({cookie.domain, cookie.path, cookie.name})) continue;
    // Not checked against `added` itself, so `more` must hold no repeats; the callers pass it
    // through `unexpired`. `added` must start empty, as all of it goes into `into`.
    added.push_back(cookie);
  }
  into.insert(into.end(), added.begin(), added.end());
}

}  // namespace

CookiesAtStart cookies_at_start(const std::vector<StoredCookie>& engine_file,
                                const std::vector<StoredCookie>& kept, std::int64_t now) {
  CookiesAtStart start{.engine = unexpired(engine_file, now)};
  std::vector<StoredCookie> put_back;
  add_missing(start.engine, unexpired(kept, now), put_back);
  // Set only when the copy supplied something; expired or repeated lines alone do not cause the
  // engine's file to be rewritten.
  start.engine_changed = !put_back.empty();
  start.kept = start.engine;
  return start;
}

StoreReconciled reconcile_with_store(const std::vector<StoredCookie>& store,
                                     const std::vector<StoredCookie>& kept, bool store_reloaded,
                                     std::int64_t now) {
  StoreReconciled result{.kept = unexpired(store, now)};
  // In a store that was not reloaded a missing cookie was deleted, and adding it from `kept` would
  // bring it back.
  if (!store_reloaded) return result;
  add_missing(result.kept, unexpired(kept, now), result.lost);
  return result;
}

common::Result<void> replace_file_durably(const std::filesystem::path& file, std::string_view text) {
  g_autoptr(GError) error = nullptr;
  // CONSISTENT writes a temporary file, flushes it to disk and renames it over the file.
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0600, &error)) {
    return common::fail(error ? error->message : "cannot write " + file.string());
  }
  // The rename is an entry in the directory, which needs its own flush to survive a power cut. If
  // this fails an error is returned although `file` already has the new text.
  const common::UniqueFd directory(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory || ::fsync(directory.get()) != 0) return common::fail_os(errno);
  return {};
}

}  // namespace quolta::shell
