// The client's fixed values: hosts, names and the product's identity.
#pragma once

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

}  // namespace quolta::config
