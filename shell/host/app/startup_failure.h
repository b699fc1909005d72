// Ending a start that cannot go on where the user will see why: a message window when there
// is a display, one line on standard error in any case, and exit status 1 (not an abort,
// which desktops report as a crash).
#pragma once

#include <filesystem>
#include <string>

namespace quolta::shell {

// No display could be opened: the line names the display variables that were tried.
[[noreturn]] void end_without_display();

// The data directory cannot be made or used: "<product> cannot keep its data in <dir>:
// <reason>" in a message window (GTK is running) and on standard error.
[[noreturn]] void end_for_unusable_data_directory(const std::string& product_name,
                                                  const std::filesystem::path& directory,
                                                  const std::string& reason);

}  // namespace quolta::shell
