// The client's local origin: quolta://localhost/… served from the embedded page table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <webkit2/webkit2.h>

namespace quolta::shell {

inline constexpr const char* local_scheme = "quolta";

// The decompressed bytes of the page at `path` ("/" means "/index.html"), or nullopt when
// there is none or its stored stream is not valid Brotli.
std::optional<std::string> embedded_page(
    const std::map<std::string, std::span<const std::uint8_t>>& pages, std::string path);

// Registers the local scheme with the context and as a secure scheme. `pages` must
// outlive the context.
void register_local_scheme(WebKitWebContext* context,
                           const std::map<std::string, std::span<const std::uint8_t>>* pages);

}  // namespace quolta::shell
