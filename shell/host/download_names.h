// Where a download is saved: the name a server or page suggests, made safe, and kept from
// replacing a file that is already there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// The directory downloads go to: the user's Downloads folder, or the home directory when
// the desktop names none.
std::filesystem::path downloads_directory();

// The name a download is written under until it is complete.
std::string partial_file_name(const std::string& name);

}  // namespace quolta::shell
