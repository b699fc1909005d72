// Start-up and assembly: the plug-ins in their order, the configuration built on its own
// thread, and the setup step that starts the client's own behaviour.
#pragma once

namespace quolta {

// Assembles the shell and runs it; the process ends from inside the event loop.
void run();

}  // namespace quolta
