// Asking the user for their password with the desktop's prompt programs, for `sudo -S`.
#pragma once

#include <optional>
#include <string_view>

#include "install_wiped_bytes.h"

namespace quolta::update {

// Runs `zenity --password …`, then, if that did not start or was not confirmed, `kdialog
// --password …`. The first confirmed prompt's output (UTF-8 with invalid sequences replaced,
// white space trimmed at both ends) is the password; nullopt when neither gave one.
std::optional<WipedBytes> ask_password();

// The password in a prompt's raw output: lossy UTF-8, Unicode White_Space trimmed at both ends.
WipedBytes password_from_output(std::string_view raw);

}  // namespace quolta::update
