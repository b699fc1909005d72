// The small state files the window keeps in the data directory (its size, the zoom level):
// read whole, and replaced atomically so that a crash leaves the old or the new content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::shell {

// The file's content; nullopt when it cannot be read (missing, not a file, no permission).
std::optional<std::string> read_state_file(const std::filesystem::path& file);

// Writes `text` to a temporary file that then replaces `file` (mode 0600).
[[nodiscard]] common::Result<void> replace_state_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quolta::shell
