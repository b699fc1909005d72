#include "config/app_config.h"

#include <cstddef>
#include <string>

#include "common/version.h"
#include "config/constants.h"
#include "config/permissions.h"
#include "index_html_br.h"
#include "window_icon_rgba.h"

namespace quolta::config {
namespace {

shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = "main";
  window.url = std::string(start_url);
  window.title = std::string(product_name);
  window.width = 1200;
  window.height = 800;
  window.min_width = 800;
  window.min_height = 500;
  return window;
}

nlohmann::json updater_settings(std::string_view updater_pubkey) {
  return {
      {"endpoints", nlohmann::json::array({std::string(update_endpoint)})},
      {"pubkey", std::string(updater_pubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace

shell::AppConfig build_app_config(std::string_view updater_pubkey) {
  shell::AppConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(version);
  config.identifier = std::string(identifier);
  config.windows.push_back(main_window());
  config.plugins["updater"] = updater_settings(updater_pubkey);
  config.embedded_pages.emplace("/index.html", embedded::index_html_br());
  config.icon = {32, 32, embedded::window_icon_rgba()};
  config.package = {std::string(product_name), std::string(version), "Quolta", "Quolta desktop client",
                    "quolta-desktop"};
  config.permissions = permission_table();
  config.notification_domains = {std::string(service_domain)};
  return config;
}

}  // namespace quolta::config
