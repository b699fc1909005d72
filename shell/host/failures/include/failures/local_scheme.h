// The client's local origin: quolta://localhost/… served from the embedded page table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace quolta::shell {

inline constexpr const char* local_scheme = "quolta";

// The decompressed bytes of the page at `path` ("/" means "/index.html"), or nullopt when
// there is none or its stored stream is not valid Brotli.
std::optional<std::string> embedded_page(
    const std::map<std::string, std::span<const std::uint8_t>>& pages, std::string path);

// True when a navigation to `target`, asked for while the document at `shown` is displayed,
// is a web page's way onto the local origin: `target` is local and `shown` is not (a web
// page, or a blank page one opened), and it is not the user's going back, forward or a
// reload to what was shown before. A redirect to a local address always is one.
bool is_page_way_to_local_origin(std::string_view target, std::string_view shown, WebKitNavigationType type,
                                 bool redirect);

// Registers the local scheme with the context, as a secure scheme, and as one that only
// its own pages can display: web pages can neither load anything from it (scripts, images,
// frames, fetch) nor navigate to it. `pages` must outlive the context.
void register_local_scheme(WebKitWebContext* context,
                           const std::map<std::string, std::span<const std::uint8_t>>* pages);

}  // namespace quolta::shell
