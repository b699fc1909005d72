// Whether this run has a desktop session bus and an accessibility bus, and keeping a run
// free of stale bus addresses and of the buses that D-Bus clients would otherwise start for
// themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolta::shell {

// `address` (a D-Bus address list, "a;b;…") without the Unix socket paths that are gone:
// entries "unix:path=…" whose socket file does not exist are dropped, every other entry is
// kept as it is (abstract sockets and TCP cannot be looked at). Nothing when no entry is
// left. Stale addresses are common after su or sudo -E, in reattached terminal
// multiplexers and in containers; the web engine's sandbox would fail to mount a missing
// socket's directory and end the program.
std::optional<std::string> live_bus_address(std::string_view address);

// True when the session bus is configured: DBUS_SESSION_BUS_ADDRESS names one, or the
// user's bus socket exists in XDG_RUNTIME_DIR. Without one, D-Bus clients would autolaunch
// a bus through X11 that outlives the process.
bool session_bus_configured();

// Called before GTK starts. Drops the stale parts of DBUS_SESSION_BUS_ADDRESS and
// AT_SPI_BUS_ADDRESS (a stale address counts as none). Without a session bus, sets
// DBUS_SESSION_BUS_ADDRESS to an address that no client can use (so nothing in this
// process, in the web engine's processes or in programs it starts autolaunches one); the
// user's bus socket in XDG_RUNTIME_DIR is named in the variable, so the engine proxies it
// for its web processes too. GTK's accessibility bridge is switched off only when no
// accessibility bus can exist (no session bus to ask and no AT_SPI_BUS_ADDRESS) and
// NO_AT_BRIDGE is not set already.
void prepare_desktop_buses();

}  // namespace quolta::shell
