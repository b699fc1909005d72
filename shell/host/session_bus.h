// Whether this run has a desktop session bus, and keeping a run without one free of the
// buses that D-Bus clients would otherwise start for themselves.
#pragma once

namespace quolta::shell {

// True when the session bus is configured: DBUS_SESSION_BUS_ADDRESS names one, or the
// user's bus socket exists in XDG_RUNTIME_DIR. Without one, D-Bus clients would autolaunch
// a bus through X11 that outlives the process.
bool session_bus_configured();

// Called before GTK starts. Without a session bus, sets DBUS_SESSION_BUS_ADDRESS to an
// address that no client can use (so nothing in this process, in the web engine's
// processes or in programs it starts autolaunches one) and switches GTK's accessibility
// bridge off unless NO_AT_BRIDGE is set already. With a bus, changes nothing.
void avoid_bus_autolaunch();

}  // namespace quolta::shell
