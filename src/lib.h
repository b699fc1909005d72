// Start-up and assembly: the plug-ins in their order, the configuration built on its own
// thread, and the setup step that starts the client's own behaviour.
#pragma once

#include <string_view>

namespace quolta {

// Assembles the shell and runs it; the process ends from inside the event loop.
// updater_pubkey: the minisign public key (Base64 of the .pub file) compiled into this
// executable, which update packages must be signed with.
[[noreturn]] void run(std::string_view updater_pubkey);

}  // namespace quolta
