// The compiled-in configuration of the client.
#pragma once

#include "shell/config.h"

namespace quolta::config {

// Builds the whole record: identity, the main window, the updater settings, the window
// icon, the embedded placeholder page, package information and permission table.
shell::AppConfig build_app_config();

}  // namespace quolta::config
