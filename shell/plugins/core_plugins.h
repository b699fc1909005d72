// The shell's own plug-ins, appended behind the program's: app, event, path, window and
// webview commands, with the path values and drag-region page scripts.
#pragma once

#include <vector>

#include "shell/plugin.h"

namespace quolta::shell {

std::vector<Plugin> core_plugins();

}  // namespace quolta::shell
