#include "session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quolta::shell {
namespace {

// An address no transport accepts: GIO and libdbus fail at once instead of autolaunching.
constexpr const char* no_bus_address = "disabled:";

}  // namespace

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::strcmp(address, no_bus_address) != 0;
  // Where a systemd user session puts the bus; clients use it without autolaunching.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info{};
  return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void avoid_bus_autolaunch() {
  if (session_bus_configured()) return;
  // GTK's accessibility bridge, GTK itself, the engine's accessibility lookup and the
  // settings backend of the engine's processes all ask for the session bus; without an
  // address each would autolaunch one through X11 that outlives the run. The variable is
  // inherited, so the engine's processes and programs the client starts do not either.
  setenv("DBUS_SESSION_BUS_ADDRESS", no_bus_address, 1);
  setenv("NO_AT_BRIDGE", "1", 0);
}

}  // namespace quolta::shell
