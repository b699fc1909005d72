// The compiled-in configuration of the client.
#pragma once

#include <string_view>

#include "shell/config.h"

namespace quolta::config {

// Builds the whole record: identity, the main window, the updater settings, the window
// icon, the embedded placeholder page, package information and permission table.
// updater_pubkey is the Base64 text of the minisign .pub file that update packages must be
// signed with; each executable hands in the key it was built with.
shell::AppConfig build_app_config(std::string_view updater_pubkey);

}  // namespace quolta::config
