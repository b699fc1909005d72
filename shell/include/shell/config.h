// The configuration record the shell is run with: identity, windows, plug-in settings,
// embedded pages, window icon, package information and the page bridge's permissions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quolta::shell {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "about:blank";  // start page, an absolute URL
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool drag_drop_enabled = true;
};

// Where an invoking page must be for a permission entry to apply.
struct PermissionOrigin {
  enum class Kind { local, remote } kind = Kind::local;
  std::string url_pattern;  // remote only: glob over the page's address
};

struct PermissionEntry {
  std::string command;  // "plugin:{plugin}|{command}"
  PermissionOrigin origin;
  std::vector<std::string> window_patterns;   // globs over the window label
  std::vector<std::string> webview_patterns;  // globs over the web view label
};

struct PermissionTable {
  std::vector<PermissionEntry> allowed;
  std::vector<PermissionEntry> denied;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  nlohmann::json plugins = nlohmann::json::object();  // plug-in name → settings
  // Page path (e.g. "/index.html") → Brotli-compressed bytes, decompressed on request.
  std::map<std::string, std::span<const std::uint8_t>> embedded_pages;
  Icon icon;
  PackageInfo package;
  PermissionTable permissions;
  // Domains whose https pages (the domain's host and every host below it) may ask the user
  // to show notifications. Every other permission a page asks for is refused.
  std::vector<std::string> notification_domains;
};

}  // namespace quolta::shell
