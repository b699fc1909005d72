// Where a download is saved: the name a server or page suggests, made safe, and kept from
// replacing a file that is already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::shell {

// The suggested name as one visible file name: path separators and control characters
// become "_", leading dots and spaces and trailing dots and spaces go, invalid UTF-8 is
// replaced, the length is kept within a file system's limit (the extension kept), and
// nothing left gives "download".
std::string safe_file_name(std::string_view suggested);

// `name`, or the first of "stem (1).ext", "stem (2).ext", … for which `taken` is false.
// The extension is the part after the last dot, with ".tar" kept before it as in
// "backup.tar.gz".
std::string unique_file_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

// The directory downloads go to: the desktop's download folder (`configured`), or
// "Downloads" in `home` when none is configured or it is the home folder itself. Never the
// home folder: that is not where anyone looks for a download.
std::filesystem::path downloads_directory_for(const std::filesystem::path& configured, const std::filesystem::path& home);

// The same for the user running the client (made when the first download is saved).
std::filesystem::path downloads_directory();

// The name a download is written under until it is complete.
std::string partial_file_name(const std::string& name);

// Claims a name in `dir` for a download suggested as `name` (already made safe): the first
// of `name`, "stem (1).ext", … for which neither the file nor its partial file exists,
// claimed by creating the partial file, empty, with a create that fails when it exists. A
// second download choosing at the same moment, from this program or another, finds the
// partial file and moves on. The claimed name, or the system's error when no partial file
// could be created.
[[nodiscard]] common::Result<std::string> claim_download_name(const std::filesystem::path& dir,
                                                              const std::string& name);

// Gives the complete download at `partial_path` in `dir` its final name: `name`, or when
// that file exists or another download has claimed it, the next free one, never
// replacing a file. The name it got, or the system's error.
[[nodiscard]] common::Result<std::string> move_into_place(const std::filesystem::path& dir,
                                                          const std::filesystem::path& partial_path,
                                                          const std::string& name);

}  // namespace quolta::shell
