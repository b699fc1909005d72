// The updater's log: each event as a line on standard error and in quolta-updater.log.
#pragma once

#include <string>
#include <string_view>

namespace quolta::updater {

// Writes "quolta-updater: {message}" to standard error and appends "{message}" to the log
// file in the temporary directory. Never fails towards the caller: a line that cannot be
// written is dropped, and anything but a regular file at the log's path is left alone.
void log(std::string_view message) noexcept;

// TMPDIR as it stands joined with "quolta-updater.log" ("/tmp" when TMPDIR is unset).
std::string log_file_path();

}  // namespace quolta::updater
