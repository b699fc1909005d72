// The window's dark or light preference follows the desktop portal's "color-scheme":
// a fake portal on a private session bus answers the shell's Read and later announces a
// change; the shell probe prints gtk-application-prefer-dark-theme as it goes.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "probe_runner.h"

namespace quolta::shell {
namespace {

using namespace std::chrono_literals;
using quolta::testing::ChildProcess;
using quolta::testing::fixture_program;
using quolta::testing::PrivateHome;
using quolta::testing::read_event;

// A session bus of our own, so that neither a real portal nor a real desktop is reached.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
    if (auto line = daemon_.read_line(30s)) address_ = *line;
  }
  const std::string& address() const { return address_; }
  std::string describe() { return daemon_.describe(); }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// GTK's own default before the portal is asked, through the user's GTK settings file.
void prefer_dark_by_default(const PrivateHome& home) {
  const auto dir = home.config_home() / "gtk-3.0";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
}

std::optional<bool> prefer_dark(const std::optional<nlohmann::json>& event) {
  if (!event) return std::nullopt;
  return event->at("prefer_dark").get<bool>();
}

struct Case {
  const char* what;
  bool gtk_default_dark;
  enum class Portal { answers, absent, no_bus } portal;
  unsigned value;  // the portal's answer, when it answers
  bool expected;
};

TEST(PortalTheme, TheStartingPreferenceComesFromThePortalWhenItAnswers) {
  const Case cases[] = {
      {"portal prefers dark", false, Case::Portal::answers, 1, true},
      {"portal prefers light over a dark default", true, Case::Portal::answers, 2, false},
      {"portal has no preference", true, Case::Portal::answers, 0, false},
      {"no portal on the bus keeps GTK's default", true, Case::Portal::absent, 0, true},
      {"no session bus keeps GTK's default", true, Case::Portal::no_bus, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateHome home;
    if (c.gtk_default_dark) prefer_dark_by_default(home);
    std::optional<PrivateBus> bus;
    std::optional<ChildProcess> portal;
    if (c.portal != Case::Portal::no_bus) {
      bus.emplace();
      ASSERT_FALSE(bus->address().empty()) << bus->describe();
    }
    const auto env = home.environment(bus ? std::optional(bus->address()) : std::nullopt);
    if (c.portal == Case::Portal::answers) {
      portal.emplace(std::vector<std::string>{fixture_program("fake_portal").string(), std::to_string(c.value)}, env);
      ASSERT_EQ(portal->read_line(30s), "ready") << portal->describe();
    }

    ChildProcess probe({fixture_program("shell_probe").string(), "theme", "about:blank"}, env);
    const auto initial = read_event(probe, "theme", 60s);
    ASSERT_TRUE(initial) << probe.describe();
    EXPECT_EQ(prefer_dark(initial), c.expected) << initial->dump();
    if (portal) {
      EXPECT_EQ(portal->read_line(5s), "read org.freedesktop.appearance color-scheme");
    }
  }
}

TEST(PortalTheme, ASettingChangedSignalSwitchesThePreference) {
  PrivateHome home;
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.describe();
  const auto env = home.environment(bus.address());
  // Dark at first, then light, then dark again.
  ChildProcess portal({fixture_program("fake_portal").string(), "1", "0", "1"}, env);
  ASSERT_EQ(portal.read_line(30s), "ready") << portal.describe();
  ChildProcess probe({fixture_program("shell_probe").string(), "theme", "about:blank"}, env);
  ASSERT_EQ(prefer_dark(read_event(probe, "theme", 60s)), true) << probe.describe();
  ASSERT_EQ(portal.read_line(5s), "read org.freedesktop.appearance color-scheme");

  for (bool expected : {false, true}) {
    SCOPED_TRACE(expected ? "back to dark" : "to light");
    portal.send_signal(SIGUSR1);
    ASSERT_EQ(portal.read_line(10s), expected ? "changed 1" : "changed 0") << portal.describe();
    // Every change of the GTK setting is printed; wait for the one the signal caused.
    std::optional<bool> seen;
    while ((seen = prefer_dark(read_event(probe, "theme", 30s))) && *seen != expected) {
    }
    EXPECT_EQ(seen, expected) << probe.describe();
  }
}

}  // namespace
}  // namespace quolta::shell
