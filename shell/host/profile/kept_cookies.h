// The client's own copy of the persistent cookies, and how it is reconciled with the web
// engine's cookie store. The engine's text store rewrites its file in place (truncated,
// then written line by line), so a kill or a power cut can leave it empty or cut short;
// the copy is only ever replaced whole (temporary file, fsync, rename, fsync of the
// directory), so it always holds a complete earlier state, and what the store lost is put
// back from it. A cookie the store deleted while the copy watched it (a sign-out, an
// expiry) leaves the copy too and is not put back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "cookie_text.h"

namespace quolta::shell {

// The copy's file name in the web data directory.
inline constexpr const char* kept_cookies_file_name = "kept-cookies";

struct CookiesAtStart {
  std::vector<StoredCookie> engine;  // what the engine's file should hold
  bool engine_changed = false;       // true when something was put back into it
  std::vector<StoredCookie> kept;    // the new copy
};

// Before the engine reads its file: the unexpired cookies of the file, and those of the
// copy that the file lost. A cookie in both keeps the file's value, which is the newer.
CookiesAtStart cookies_at_start(const std::vector<StoredCookie>& engine_file,
                                const std::vector<StoredCookie>& kept, std::int64_t now);

struct StoreReconciled {
  std::vector<StoredCookie> kept;  // the new copy
  std::vector<StoredCookie> lost;  // to be given back to the store
};

// After the store changed: its unexpired persistent cookies become the copy. When the store
// has been reloaded from its file since the last look (`store_reloaded`: its own process
// restarted), a cookie of the copy it lacks was lost, not deleted, and is given back.
StoreReconciled reconcile_with_store(const std::vector<StoredCookie>& store,
                                     const std::vector<StoredCookie>& kept, bool store_reloaded,
                                     std::int64_t now);

// Replaces `file` with `text` so that a crash or power cut leaves the old or the new
// content: a temporary file (mode 0600) written and flushed to disk, renamed over `file`,
// then the directory flushed so the rename itself is on disk.
[[nodiscard]] common::Result<void> replace_file_durably(const std::filesystem::path& file, std::string_view text);

}  // namespace quolta::shell
