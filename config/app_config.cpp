#include "config/app_config.h"

#include <cstddef>
#include <string>

#include "config/constants.h"
#include "config/permissions.h"
#include "config/updater_pubkey.h"

extern const unsigned char embedded_index_html_br[];
extern const std::size_t embedded_index_html_br_size;
extern const unsigned char embedded_window_icon_rgba[];
extern const std::size_t embedded_window_icon_rgba_size;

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

nlohmann::json updater_settings() {
  return {
      {"endpoints", nlohmann::json::array({std::string(update_endpoint)})},
      {"pubkey", updater_pubkey()},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace

shell::AppConfig build_app_config() {
  shell::AppConfig config;
  config.product_name = std::string(product_name);
  config.version = QUOLTA_VERSION;
  config.identifier = std::string(identifier);
  config.windows.push_back(main_window());
  config.plugins["updater"] = updater_settings();
  config.embedded_pages.emplace("/index.html",
                                std::span(embedded_index_html_br, embedded_index_html_br_size));
  config.icon = {32, 32, std::span(embedded_window_icon_rgba, embedded_window_icon_rgba_size)};
  config.package = {std::string(product_name), QUOLTA_VERSION, "Quolta", "Quolta desktop client",
                    "quolta-desktop"};
  config.permissions = permission_table();
  return config;
}

}  // namespace quolta::config
