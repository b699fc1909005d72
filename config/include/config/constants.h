// The client's fixed values: hosts, names and the product's identity.
#pragma once

#include <chrono>
#include <string_view>

namespace quolta::config {

inline constexpr std::string_view product_name = "Quolta";
inline constexpr std::string_view identifier = "com.quolta.desktop";

// The service's web host (where the web app lives) and its registrable domain.
inline constexpr std::string_view service_web_host = "app.quolta.app";
inline constexpr std::string_view service_domain = "quolta.app";
inline constexpr std::string_view default_origin = "https://app.quolta.app";
inline constexpr std::string_view start_url = "https://app.quolta.app/app";

// The sign-in providers the service uses.
inline constexpr std::string_view google_accounts_host = "accounts.google.com";
inline constexpr std::string_view github_domain = "github.com";

// The update feed.
inline constexpr std::string_view update_feed_host = "cdn.quolta.app";
inline constexpr std::string_view update_endpoint =
    "https://cdn.quolta.app/downloads/updates/{{target}}-{{arch}}.json";

// How long a newly installed AppImage has to prove that it starts: its window shown and its
// first page committed (or its problem page shown). A cold start mounts the AppImage and
// starts the web engine's processes, a few seconds on a desktop and several times that on a
// loaded machine or a slow disk; a page that cannot load shows its problem page within the
// engine's own time-outs. One minute covers that with room to spare, while a program that
// will never show a window leaves the user without one for no longer than that.
inline constexpr std::chrono::seconds update_proof_limit{60};

}  // namespace quolta::config
