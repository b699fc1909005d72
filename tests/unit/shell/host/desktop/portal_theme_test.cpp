// The window's dark or light preference follows the desktop portal's "color-scheme", and
// the desktop's high contrast reaches GTK's theme and the page's prefers-contrast: a fake
// portal on a private session bus answers the shell's Read and later announces changes;
// the shell probe prints GTK's settings and what the page matches as they go.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // With `--nofork` the daemon stays the direct child held in `daemon_`, so this object owns the
  // bus itself and not a launcher that has already exited. `--print-address=1` makes it write its
  // address to standard output, which is read back below.
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
    // A constructor cannot use gtest's fatal assertions, so a daemon that fails to start or stays
    // silent for 30 seconds just leaves `address_` empty. Tests must check for that before they
    // use the address.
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
  // Call this before the probe starts, because GTK loads the file as it initialises. The stream is
  // a temporary, so its text is flushed and the file closed by the end of the statement that
  // writes it.
  const auto dir = home.config_home() / "gtk-3.0";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
}

// A missing event stays distinct from "light": it gives an empty optional, which equals neither
// true nor false in the comparisons below. An event without a boolean `prefer_dark` throws
// instead.
std::optional<bool> prefer_dark(const std::optional<nlohmann::json>& event) {
  if (!event) return std::nullopt;
  return event->at("prefer_dark").get<bool>();
}

struct Case {
  const char* what;
  bool gtk_default_dark;
  // `answers` starts a bus and the fake portal, `absent` a bus with nothing on it, and `no_bus`
  // passes no bus address to the probe.
  enum class Portal { answers, absent, no_bus } portal;
  // Handed to the fake portal as its command-line argument. The rows expect 1 to mean dark, and
  // both 2 and 0 to mean light.
  unsigned value;  // the portal's answer, when it answers
  bool expected;
};

TEST(PortalTheme, TheStartingPreferenceComesFromThePortalWhenItAnswers) {
  // In each row where the portal answers, the expected value is the opposite of the GTK default,
  // so a probe that ignored the portal would fail. For example, a dark default with the answer 0
  // must come out light. In the last two rows the dark default has to survive.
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
    // Both optionals are declared outside the branches so that the processes live until the end of
    // the row. Destruction runs in reverse order: the probe goes first, then the portal, the bus
    // and the home they use.
    std::optional<PrivateBus> bus;
    std::optional<ChildProcess> portal;
    if (c.portal != Case::Portal::no_bus) {
      bus.emplace();
      ASSERT_FALSE(bus->address().empty()) << bus->describe();
    }
    const auto env = home.environment(bus ? std::optional(bus->address()) : std::nullopt);
    if (c.portal == Case::Portal::answers) {
      portal.emplace(std::vector<std::string>{fixture_program("fake_portal").string(), std::to_string(c.value)}, env);
      // The probe is started only after this line, so its first Read cannot overtake the portal's
      // start-up.
      ASSERT_EQ(portal->read_line(30s), "ready") << portal->describe();
    }

    ChildProcess probe({fixture_program("shell_probe").string(), "theme", "about:blank"}, env);
    const auto initial = read_event(probe, "theme", 60s);
    ASSERT_TRUE(initial) << probe.describe();
    EXPECT_EQ(prefer_dark(initial), c.expected) << initial->dump();
    // The portal prints a line for a Read it answers, which shows that the preference was really
    // asked for over the bus.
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
  // These lines are consumed here, in the order the shell asks. Left unread, they would be
  // returned in place of the "changed" line expected after the signal.
  for (const char* read : {"read org.freedesktop.appearance color-scheme",
                           "read org.gnome.desktop.a11y.interface high-contrast",
                           "read org.freedesktop.appearance contrast"}) {
    ASSERT_EQ(portal.read_line(5s), read);
  }

  // The two rounds match the portal's second and third arguments, 0 and then 1; the first argument
  // was the starting answer.
  for (bool expected : {false, true}) {
    SCOPED_TRACE(expected ? "back to dark" : "to light");
    portal.send_signal(SIGUSR1);
    ASSERT_EQ(portal.read_line(10s), expected ? "changed 1" : "changed 0") << portal.describe();
    // Every change of the GTK setting is printed; wait for the one the signal caused.
    std::optional<bool> seen;
    // The loop ends on the wanted value or on an empty optional, when no event came within 30
    // seconds. While waiting for light, a further event that still says dark is skipped. The limit
    // applies to each read, not to the whole wait.
    while ((seen = prefer_dark(read_event(probe, "theme", 30s))) && *seen != expected) {
    }
    EXPECT_EQ(seen, expected) << probe.describe();
  }
}

// The next event of `name` from the probe for which `done` holds.
std::optional<nlohmann::json> wait_for(ChildProcess& probe, const std::string& name,
                                       const std::function<bool(const nlohmann::json&)>& done) {
  // Events that do not satisfy `done` are consumed and lost to later calls. The result is empty
  // when a read times out, and `done` is not called in that case.
  std::optional<nlohmann::json> event;
  while ((event = read_event(probe, name, 60s)) && !done(*event)) {
  }
  return event;
}

// The portal's next line that is not a Read it answered.
std::optional<std::string> next_announcement(ChildProcess& portal) {
  // Reads may be printed at moments the test does not control, so they are skipped here. An empty
  // result means the portal printed nothing for 10 seconds.
  std::optional<std::string> line;
  while ((line = portal.read_line(10s)) && line->starts_with("read ")) {
  }
  return line;
}

TEST(PortalTheme, TheDesktopsHighContrastReachesTheThemeAndThePage) {
  struct ContrastCase {
    const char* what;
    std::vector<std::string> portal_arguments;
    const char* forced_theme;  // GTK_THEME, or null
    const char* theme;         // gtk-theme-name once settled; null: the default stays
    // Stays false in the row with a forced theme although the portal reports high contrast: the
    // user's choice of theme also decides what the page sees.
    bool page_contrast;
  };
  // The last portal argument is the color scheme, as in the tests above. Combined with high
  // contrast, 1 selects the inverse theme and 0 the plain one.
  const ContrastCase cases[] = {
      {"GNOME's high contrast", {"--high-contrast", "0"}, nullptr, "HighContrast", true},
      {"the appearance portal's contrast", {"--contrast", "0"}, nullptr, "HighContrast", true},
      {"high contrast and dark", {"--high-contrast", "1"}, nullptr, "HighContrastInverse", true},
      {"no contrast asked", {"0"}, nullptr, nullptr, false},
      {"a theme forced by the user stays", {"--high-contrast", "0"}, "Adwaita", nullptr, false},
  };
  for (const ContrastCase& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateHome home;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.describe();
    auto env = home.environment(bus.address());
    if (c.forced_theme) env["GTK_THEME"] = c.forced_theme;
    std::vector<std::string> portal_command{fixture_program("fake_portal").string()};
    portal_command.insert(portal_command.end(), c.portal_arguments.begin(), c.portal_arguments.end());
    ChildProcess portal(portal_command, env);
    ASSERT_EQ(portal.read_line(30s), "ready") << portal.describe();

    ChildProcess probe({fixture_program("shell_probe").string(), "theme", "about:blank"}, env);
    const auto first = read_event(probe, "theme", 60s);
    ASSERT_TRUE(first) << probe.describe();
    const std::string expected_theme = c.theme ? c.theme : first->at("theme_name").get<std::string>();
    EXPECT_EQ(first->at("theme_name"), expected_theme) << first->dump();
    if (c.theme) EXPECT_NE(expected_theme, "") << "the theme is set before the window shows";
    const auto page = read_event(probe, "page-contrast", 60s);
    ASSERT_TRUE(page) << probe.describe();
    EXPECT_EQ(page->at("more"), c.page_contrast);
  }
}

TEST(PortalTheme, HighContrastTurnedOffAndOnAgainIsFollowedLive) {
  PrivateHome home;
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.describe();
  const auto env = home.environment(bus.address());
  ChildProcess portal({fixture_program("fake_portal").string(), "--high-contrast", "0"}, env);
  ASSERT_EQ(portal.read_line(30s), "ready") << portal.describe();
  ChildProcess probe({fixture_program("shell_probe").string(), "theme", "about:blank"}, env);
  // The page must have reached high contrast before the signal is sent; otherwise a later `more ==
  // false` could be a leftover of the start and not the effect of the change.
  ASSERT_TRUE(wait_for(probe, "page-contrast", [](const auto& event) { return event.at("more") == true; }))
      << probe.describe();

  portal.send_signal(SIGUSR2);
  // The start-up Reads were not consumed in this test, so a plain `read_line` could return one of
  // them here.
  ASSERT_EQ(next_announcement(portal), "high-contrast false") << portal.describe();
  // Waiting for a theme other than HighContrast, and only then comparing the name, separates a
  // change that did not arrive from a change to the wrong theme.
  const auto off = wait_for(probe, "theme", [](const auto& event) { return event.at("theme_name") != "HighContrast"; });
  ASSERT_TRUE(off) << probe.describe();
  EXPECT_EQ(off->at("theme_name"), "Adwaita") << "GTK's own default comes back";
  EXPECT_TRUE(wait_for(probe, "page-contrast", [](const auto& event) { return event.at("more") == false; }))
      << probe.describe();

  // The same signal toggles the setting back, which checks that the shell still listens after it
  // has restored the default.
  portal.send_signal(SIGUSR2);
  ASSERT_EQ(next_announcement(portal), "high-contrast true") << portal.describe();
  EXPECT_TRUE(wait_for(probe, "theme", [](const auto& event) { return event.at("theme_name") == "HighContrast"; }))
      << probe.describe();
  EXPECT_TRUE(wait_for(probe, "page-contrast", [](const auto& event) { return event.at("more") == true; }))
      << probe.describe();
}

}  // namespace
}  // namespace quolta::shell
