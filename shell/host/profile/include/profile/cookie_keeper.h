// Keeps the web engine's persistent cookies through crashes of the client, of the engine's
// network process and of the machine (see kept_cookies.h for the copy it keeps).
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace quolta::shell {

// Gives `manager` its text cookie file "cookies" in `data_dir`, first putting back into
// that file every persistent cookie it lost since the copy was last written, and from then
// on keeps the copy up to date as the store changes, for as long as `manager` lives.
void keep_cookies(WebKitCookieManager* manager, const std::filesystem::path& data_dir);

// Brings the copy up to date at once (at the end of the program, when the store may have
// changed a moment ago), waiting a few seconds at most for the engine and the disk.
void save_kept_cookies_now(WebKitWebContext* context);

}  // namespace quolta::shell
