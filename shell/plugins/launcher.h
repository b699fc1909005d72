// The launcher programs of the system opener and their detached start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quolta::shell {

using CommandLine = std::vector<std::string>;  // program name first, then its arguments

// The launchers to try for `target`, in order: PowerShell when `in_wsl`, then xdg-open,
// gio open, gnome-open and kde-open. A target beginning with "-" gets "./" in front for
// the first three Linux launchers; kde-open takes it unchanged behind "--".
std::vector<CommandLine> launcher_list(std::string_view target, bool in_wsl);

// The PowerShell command line that opens `target` through the Windows shell.
CommandLine powershell_launcher(std::string_view target);

// Starts `command` detached from the client: standard streams on /dev/null, in a new
// session, reparented away from us (double fork). The program is looked up in PATH.
// Succeeds once the program has been executed; fails with "{} (os error {})" when it
// could not be (missing, not executable) or when detaching failed.
[[nodiscard]] common::Result<void> start_detached(const CommandLine& command);

}  // namespace quolta::shell
