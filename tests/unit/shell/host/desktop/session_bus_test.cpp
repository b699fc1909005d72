// The desktop buses of a run: stale addresses count as none, a run without a session bus
// cannot autolaunch one, and the accessibility bridge stays on wherever an accessibility
// bus can exist.
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "desktop/session_bus.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

using quolta::testing::ScopedEnv;
using quolta::testing::TempDir;

// A listening unix socket at `path`, as a bus daemon would make; closed with the object.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    // The address starts zeroed and at most one byte less than `sun_path` is copied, so the path
    // stays terminated although `string::copy` adds no terminator. A longer path would be cut
    // short.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Each step runs only if the one before succeeded, and `bind` is what creates the socket file.
    // The constructor does not throw on failure, so tests check `bound()` first.
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
  }
  ~ListeningSocket() {
    // Closing the descriptor leaves the socket file in its directory.
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Unset gives an empty optional, while set but empty gives an empty string; the expectations below
// depend on the difference. The value is copied because a later change of the environment may
// invalidate the pointer from `getenv`.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(LiveBusAddress, DropsTheSocketPathsThatAreGone) {
  TempDir dir;
  ListeningSocket bus((dir / "bus").string());
  ASSERT_TRUE(bus.bound());
  // Looking up a path below this file fails with "not a directory" instead of "no such file", and
  // both kinds of failure have to count as stale.
  std::ofstream(dir / "plain") << "a file is still there";
  const std::string live = "unix:path=" + (dir / "bus").string();
  const std::string missing_dir = "unix:path=/nonexistent-quolta-dir/bus";
  const std::string missing_socket = "unix:path=" + (dir / "gone").string();
  const std::string under_a_file = "unix:path=" + (dir / "plain" / "bus").string();

  const struct {
    const char* what;
    std::string address;
    // Surviving entries are returned exactly as written. `%62` is an escaped "b", so `/%62us` is
    // looked up as `/bus` and found live, yet comes back still escaped. For a stale entry followed
    // by a live one, the live entry alone remains, without a separator. No surviving entry gives
    // an empty optional, not an empty string.
    std::optional<std::string> expected;
  } cases[] = {
      {"a live socket", live, live},
      {"a live socket with a guid", live + ",guid=0123456789abcdef", live + ",guid=0123456789abcdef"},
      {"its directory gone", missing_dir, std::nullopt},
      {"the socket gone", missing_socket, std::nullopt},
      {"a path below a plain file", under_a_file, std::nullopt},
      {"a stale entry before a live one", missing_dir + ";" + live, live},
      {"a live entry before a stale one", live + ";" + missing_dir, live},
      {"an abstract socket cannot be looked at", "unix:abstract=/tmp/dbus-x", "unix:abstract=/tmp/dbus-x"},
      {"tcp", "tcp:host=localhost,port=1234", "tcp:host=localhost,port=1234"},
      {"an escaped live path", "unix:path=" + dir.path().string() + "/%62us", "unix:path=" + dir.path().string() + "/%62us"},
      {"an escaped stale path", "unix:path=/nonexistent%2dquolta/bus", std::nullopt},
      {"empty entries only", ";;", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(live_bus_address(c.address), c.expected) << c.what;
}

TEST(SessionBus, IsThereWithAnAddressOrTheUsersSocketOnly) {
  TempDir with_socket;
  ListeningSocket bus((with_socket / "bus").string());
  ASSERT_TRUE(bus.bound());
  TempDir with_file;
  // Has the right name but the wrong type, so checking merely that `bus` exists would not be
  // enough.
  std::ofstream(with_file / "bus") << "not a socket";
  TempDir empty;

  // The first row must hold whether or not that path exists on the machine: a non-empty address
  // other than `disabled:` is enough by itself. The runtime directory matters when the address is
  // unset or empty.
  const struct {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtime_dir;
    bool configured;
  } cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", std::nullopt, true},
      {"the user's bus socket", std::nullopt, with_socket.path().string(), true},
      {"an empty address and the user's bus socket", "", with_socket.path().string(), true},
      {"nothing", std::nullopt, std::nullopt, false},
      {"an empty address", "", empty.path().string(), false},
      {"the address that says there is none", "disabled:", std::nullopt, false},
      {"a runtime directory without a bus", std::nullopt, empty.path().string(), false},
      {"a plain file where the socket would be", std::nullopt, with_file.path().string(), false},
      {"an empty runtime directory name", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    // Both variables are set or unset in each row, so neither the session running the tests nor
    // the previous row can decide the result.
    ScopedEnv env;
    if (c.address) env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
    else env.unset("DBUS_SESSION_BUS_ADDRESS");
    if (c.runtime_dir) env.set("XDG_RUNTIME_DIR", *c.runtime_dir);
    else env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(session_bus_configured(), c.configured) << c.what;
  }
}

TEST(PrepareDesktopBuses, AStaleAddressCountsAsNone) {
  TempDir empty;
  TempDir runtime;
  // Two live sockets keep the sources apart: this one can be found only through the runtime
  // directory, the other only through an address that names it.
  ListeningSocket user_bus((runtime / "bus").string());
  ASSERT_TRUE(user_bus.bound());
  TempDir live;
  ListeningSocket live_bus((live / "bus").string());
  ASSERT_TRUE(live_bus.bound());
  const std::string live_address = "unix:path=" + (live / "bus").string();

  // The session address has three outcomes: a live one is kept, else the user's socket in the
  // runtime directory is used, else it becomes `disabled:`. In the fourth row the stale address is
  // dropped, `bus` is found in `runtime`, and the result is that socket's path, with the bridge
  // variable left unset.
  const struct {
    const char* what;
    std::optional<std::string> session;
    std::optional<std::string> accessibility;
    std::string runtime_dir;
    std::optional<std::string> no_at_bridge;  // as the user set it
    std::optional<std::string> expected_session;
    // A stale accessibility address is removed from the environment, unlike the session address,
    // which is replaced by `disabled:`.
    std::optional<std::string> expected_accessibility;
    // Becomes "1" only when neither bus is left and the user set nothing. The second row has no
    // bus either, but the user's own "0" is kept. A live accessibility bus without a session bus
    // leaves the variable unset.
    std::optional<std::string> expected_no_at_bridge;
  } cases[] = {
      {"no bus at all", std::nullopt, std::nullopt, empty.path().string(), std::nullopt, "disabled:", std::nullopt, "1"},
      {"an empty address", "", std::nullopt, empty.path().string(), "0", "disabled:", std::nullopt, "0"},
      {"a stale session address", "unix:path=/nonexistent-quolta/bus", std::nullopt, empty.path().string(),
       std::nullopt, "disabled:", std::nullopt, "1"},
      {"a stale address, the user's socket there", "unix:path=/nonexistent-quolta/bus", std::nullopt,
       runtime.path().string(), std::nullopt, "unix:path=" + (runtime / "bus").string(), std::nullopt, std::nullopt},
      {"a live session address", live_address, std::nullopt, empty.path().string(), std::nullopt, live_address,
       std::nullopt, std::nullopt},
      {"a stale accessibility address", live_address, "unix:path=/nonexistent-atspi/bus", empty.path().string(),
       std::nullopt, live_address, std::nullopt, std::nullopt},
      {"no session bus but an accessibility bus", std::nullopt, live_address, empty.path().string(), std::nullopt,
       "disabled:", live_address, std::nullopt},
      {"no session bus and a stale accessibility bus", std::nullopt, "unix:path=/nonexistent-atspi/bus",
       empty.path().string(), std::nullopt, "disabled:", std::nullopt, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env;
    // An empty optional removes the variable, so a value inherited from the surrounding session
    // cannot leak into a row.
    const auto set = [&env](const char* name, const std::optional<std::string>& value) {
      if (value) env.set(name, *value);
      else env.unset(name);
    };
    set("DBUS_SESSION_BUS_ADDRESS", c.session);
    set("AT_SPI_BUS_ADDRESS", c.accessibility);
    set("NO_AT_BRIDGE", c.no_at_bridge);
    // Set in every row, because the real user's runtime directory may hold a live bus that would
    // be picked up as the fallback.
    env.set("XDG_RUNTIME_DIR", c.runtime_dir);
    prepare_desktop_buses();
    // `prepare_desktop_buses` reports through the process environment, so the results are read
    // back from there.
    EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), c.expected_session);
    EXPECT_EQ(variable("AT_SPI_BUS_ADDRESS"), c.expected_accessibility);
    EXPECT_EQ(variable("NO_AT_BRIDGE"), c.expected_no_at_bridge);
  }
}

TEST(PrepareDesktopBuses, LeavesNoAddressThatAutolaunchesABus) {
  TempDir empty;
  ScopedEnv env;
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("XDG_RUNTIME_DIR", empty.path().string());
  // Must come before the connection attempt below. With the address unset, GIO would fall back to
  // looking for a bus and launching one.
  prepare_desktop_buses();
  // The `disabled:` left in the variable must not be mistaken for a configured bus by later
  // checks.
  EXPECT_FALSE(session_bus_configured()) << "the run still has no bus";
  // GIO refuses the address at once: no bus is autolaunched for the asker.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Not fatal, so the clean-up below runs even if a connection was made. `g_clear_error` accepts
  // an error that was not set.
  EXPECT_EQ(bus, nullptr);
  g_clear_error(&error);
  if (bus) g_object_unref(bus);
}

}  // namespace
}  // namespace quolta::shell
