// Lexical path operations of the "path" core plug-in (POSIX paths; nothing touches the disk).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::shell::path {

// The last component, trailing slashes ignored; `ext` is cut from its end when it ends
// with it. "could not get the file name of {}" for "/", "", "." and "..".
[[nodiscard]] common::Result<std::string> basename(std::string_view path, std::string_view ext = {});
// Everything before the last component ("" for a lone relative name, "/" under the
// root). "could not get the parent of {}" for "/" and "".
[[nodiscard]] common::Result<std::string> dirname(std::string_view path);
// The extension of the last component, without its dot ("" is none: "could not get the
// extension of {}"). A leading dot (".bashrc") starts no extension.
[[nodiscard]] common::Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
// "." and empty components dropped, ".." taken against the component before it (and
// dropped at the root); a trailing slash kept; "." for an empty result.
std::string normalize(std::string_view path);
// The parts appended one after the other (an absolute part starts afresh), normalised.
std::string join(std::span<const std::string> parts);

}  // namespace quolta::shell::path
