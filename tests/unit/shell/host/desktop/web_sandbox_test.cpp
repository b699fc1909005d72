// Whether the engine's sandbox can run: the programs it spawns must be runnable and a trial
// run of bubblewrap must succeed in time; otherwise the reason is one readable line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"
#include "desktop/web_sandbox.h"

namespace quolta::shell {
namespace {

using ::testing::HasSubstr;

constexpr const char* installed_bwrap = "/usr/bin/bwrap";
constexpr const char* installed_proxy = "/usr/bin/xdg-dbus-proxy";
// A stand-in for bubblewrap whose program says it is ready, as the engine's proxy does.
constexpr const char* ready_stand_in = "printf x";

// Writes a shell script standing in for bubblewrap.
std::string write_script(const testing::TempDir& dir, const std::string& name, const std::string& body,
                         mode_t mode = 0755) {
  const std::string path = (dir / name).string();
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), mode);
  return path;
}

class WebSandboxTrial : public ::testing::Test {
 protected:
  void SetUp() override { env.unset("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); }
  testing::ScopedEnv env;
  testing::TempDir dir;
};

TEST_F(WebSandboxTrial, SucceedsWithTheInstalledBubblewrap) {
  // The trial's arguments must be ones the real bubblewrap accepts and can carry out here.
  ASSERT_EQ(::access(installed_bwrap, X_OK), 0) << "bubblewrap is not installed (scripts/install-deps installs it)";
  ASSERT_EQ(::access(installed_proxy, X_OK), 0) << "xdg-dbus-proxy is not installed (scripts/install-deps installs it)";
  const auto result = check_web_sandbox({.bwrap = installed_bwrap, .dbus_proxy = installed_proxy});
  EXPECT_TRUE(result.has_value()) << result.error().message;
}

TEST_F(WebSandboxTrial, NamesWhatKeepsTheSandboxFromRunning) {
  struct Case {
    const char* what;
    std::optional<std::string> bwrap_script;  // nullopt: no such file
    mode_t mode;
    bool proxy_present;
    const char* expected;  // "{bwrap}" stands for the stand-in's path
  };
  const Case cases[] = {
      {"bubblewrap missing", std::nullopt, 0755, true, "cannot run {bwrap}: No such file or directory"},
      {"bubblewrap not executable", "exit 0", 0644, true, "cannot run {bwrap}: Permission denied"},
      {"the proxy missing", "exit 0", 0755, false, "cannot run {proxy}: No such file or directory"},
      {"namespaces refused",
       "echo 'bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
       "non-privileged user namespaces.' >&2; exit 1",
       0755, true,
       "a trial run of {bwrap} failed (exit status 1): bwrap: No permissions to creating new namespace, likely "
       "because the kernel does not allow non-privileged user namespaces."},
      {"only the first line, control characters blanked", "printf '\\n  first\\033[1mline\\nsecond\\n' >&2; exit 2",
       0755, true, "a trial run of {bwrap} failed (exit status 2): first [1mline"},
      {"killed by a signal, silently", "kill -9 $$", 0755, true, "a trial run of {bwrap} failed (signal 9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bwrap = c.bwrap_script ? write_script(dir, "bwrap", *c.bwrap_script, c.mode)
                                             : (dir / "absent-bwrap").string();
    const std::string proxy = c.proxy_present ? installed_proxy : (dir / "absent-proxy").string();
    std::string expected = c.expected;
    if (auto at = expected.find("{bwrap}"); at != std::string::npos) expected.replace(at, 7, bwrap);
    if (auto at = expected.find("{proxy}"); at != std::string::npos) expected.replace(at, 7, proxy);

    const auto result = check_web_sandbox({.bwrap = bwrap, .dbus_proxy = proxy});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected);
  }
}

// A socket address holds 107 characters: with a longer runtime directory the engine's proxy
// sockets would be cut short and the engine would end the program.
TEST_F(WebSandboxTrial, NeedsARuntimeDirectoryShortEnoughForTheProxySockets) {
  const std::string fits(107 - std::string("/webkitgtk/a11y-proxy-XXXXXX").size(), 'r');
  const std::string too_long = fits + "r";
  EXPECT_TRUE(check_web_sandbox({.bwrap = installed_bwrap, .dbus_proxy = installed_proxy,
                                 .runtime_directory = "/" + fits.substr(1)})
                  .has_value());
  const auto result = check_web_sandbox({.bwrap = installed_bwrap, .dbus_proxy = installed_proxy,
                                         .runtime_directory = "/" + too_long.substr(1)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "the runtime directory's path is too long for the sandbox's sockets: /" + too_long.substr(1));
}

TEST_F(WebSandboxTrial, EndsATrialThatDoesNotFinishInTime) {
  // Without the time limit this trial would succeed, a minute later.
  const std::string bwrap = write_script(dir, "bwrap", "exec sleep 60");
  const auto result = check_web_sandbox({.bwrap = bwrap, .dbus_proxy = installed_proxy,
                                         .time_limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "a trial run of " + bwrap + " did not end within 300 ms");
}

// True once `pid` is gone or a zombie nobody has reaped yet.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state_at = line.rfind(')') + 2;
  return state_at < line.size() && line[state_at] == 'Z';
}

TEST_F(WebSandboxTrial, AnEndedTrialLeavesNothingOfItsOwnRunning) {
  // Bubblewrap's sandboxed child asks to end with its parent only once it runs; one started
  // just before the trial is ended stands in for it here.
  const std::string child_file = (dir / "child").string();
  const std::string bwrap =
      write_script(dir, "bwrap", "sleep 600 & echo $! > '" + child_file + ".tmp'; mv '" + child_file + ".tmp' '" +
                                     child_file + "'; exec sleep 60");
  std::optional<WebSandboxCheck> check(WebSandboxTools{.bwrap = bwrap, .dbus_proxy = installed_proxy});
  pid_t child = 0;
  for (int i = 0; i < 600 && !child; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(child_file) >> child;
  }
  ASSERT_GT(child, 0) << "the stand-in never started its child";
  check.reset();  // as at a start that ends before the first web context
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = process_ended(child);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "the trial's child " << child << " is still running";
  if (!ended) ::kill(child, SIGKILL);
}

TEST_F(WebSandboxTrial, ATrialThatEndedInTimeCountsWhenItsAnswerIsTakenLater) {
  // The check is begun early in the start and answered when the first web context is made,
  // which may be after the time limit on a busy machine.
  const std::string bwrap = write_script(dir, "bwrap", ready_stand_in);
  WebSandboxCheck check({.bwrap = bwrap, .dbus_proxy = installed_proxy,
                         .time_limit = std::chrono::milliseconds(200)});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto& result = check.result();
  EXPECT_TRUE(result.has_value()) << result.error().message;
}

TEST_F(WebSandboxTrial, ReadsAllOfALongComplaintAndKeepsOneShortLine) {
  // A stand-in that writes far more than a pipe holds must not block on a full pipe.
  const std::string bwrap = write_script(dir, "bwrap", "head -c 1000000 /dev/zero | tr '\\0' x >&2; exit 1");
  const auto result = check_web_sandbox({.bwrap = bwrap, .dbus_proxy = installed_proxy});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, HasSubstr("failed (exit status 1): xxx"));
  EXPECT_LT(result.error().message.size(), 400u);
}

TEST_F(WebSandboxTrial, TheEnginesOwnSwitchTurnsItOffUnlessZero) {
  const std::string bwrap = write_script(dir, "bwrap", ready_stand_in);
  for (const char* value : {"1", "", "yes"}) {
    SCOPED_TRACE(value);
    env.set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", value);
    const auto result = check_web_sandbox({.bwrap = bwrap, .dbus_proxy = installed_proxy});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  }
  env.set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "0");
  const auto result = check_web_sandbox({.bwrap = bwrap, .dbus_proxy = installed_proxy});
  EXPECT_TRUE(result.has_value()) << result.error().message;
}

// The engine's proxy runs under bubblewrap; what keeps it from getting ready ends the
// engine, so it ends the trial too: stand-ins for the proxy, in a folder the trial mounts.
TEST_F(WebSandboxTrial, NeedsTheProxyReady) {
  ASSERT_EQ(::access(installed_bwrap, X_OK), 0);
  const struct {
    const char* what;
    const char* script;
    const char* expected;  // "{bwrap}" / "{proxy}" stand for the paths
  } cases[] = {
      {"the proxy fails", "echo 'Failed to connect to bus' >&2; exit 1",
       "a trial run of {bwrap} failed (exit status 1): Failed to connect to bus"},
      {"the proxy crashes", "kill -SEGV $$", "a trial run of {bwrap} failed"},
      {"the proxy ends without a word", "exit 0", "a trial run of {bwrap} ended before {proxy} was ready"},
      {"the proxy never gets ready", "exec sleep 60", "a trial run of {bwrap} did not end within 1500 ms"},
      {"the proxy gets ready", "printf x; exec sleep 60", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string proxy = write_script(dir, "proxy", c.script);
    const auto result = check_web_sandbox({.bwrap = installed_bwrap,
                                           .dbus_proxy = proxy,
                                           .mounts = {{SandboxMount::Kind::read_only, dir.path().string()}},
                                           .time_limit = std::chrono::milliseconds(1500)});
    if (!c.expected) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    std::string expected = c.expected;
    if (auto at = expected.find("{bwrap}"); at != std::string::npos) expected.replace(at, 7, installed_bwrap);
    if (auto at = expected.find("{proxy}"); at != std::string::npos) expected.replace(at, 7, proxy);
    EXPECT_THAT(result.error().message, ::testing::StartsWith(expected));
  }
}

// Bubblewrap passes over a "try" mount whose source does not exist, and fails on one it
// cannot look at; the trial mounts what the engine will.
TEST_F(WebSandboxTrial, FailsWhereAMountOfTheLaunchWouldFail) {
  std::ofstream(dir / "plain") << "a file where a folder is expected";
  using Kind = SandboxMount::Kind;
  const struct {
    const char* what;
    SandboxMount mount;
    bool usable;
  } cases[] = {
      {"a try mount of nothing", {Kind::read_write_try, (dir / "missing").string()}, true},
      {"a try mount below a file", {Kind::read_write_try, (dir / "plain" / "pulse").string()}, false},
      {"a mount of nothing", {Kind::read_write, (dir / "missing").string()}, false},
      {"a mount of a folder", {Kind::read_write, dir.path().string()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result =
        check_web_sandbox({.bwrap = installed_bwrap, .dbus_proxy = installed_proxy, .mounts = {c.mount}});
    EXPECT_EQ(result.has_value(), c.usable) << (result ? std::string() : result.error().message);
    if (!result) {
      EXPECT_THAT(result.error().message, HasSubstr(c.mount.path));
    }
  }
}

TEST(EngineSandboxMounts, FollowTheEnvironmentAsTheLaunchersDo) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "real-fonts");
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_symlink(dir / "real-fonts", dir / "data" / "fonts");
  SandboxEnvironment base{.home = "/home/u",
                          .config_dir = "/home/u/.config",
                          .data_dir = "/home/u/.local/share",
                          .cache_dir = "/home/u/.cache",
                          .runtime_dir = "/run/user/7",
                          .system_data_dirs = {"/usr/share"},
                          .web_data_dir = "/home/u/.local/share/app",
                          .uid = 7};
  using Kind = SandboxMount::Kind;
  const struct {
    const char* what;
    std::map<std::string, std::string> variables;
    SandboxMount expected;
    bool present;
  } cases[] = {
      {"the registry's folder by default: the whole cache", {}, {Kind::read_write_try, "/home/u/.cache"}, true},
      {"the registry's folder when set", {{"GST_REGISTRY", "/home/u/.cache/app/gst/registry.bin"}},
       {Kind::read_write_try, "/home/u/.cache/app/gst"}, true},
      {"not the whole cache then", {{"GST_REGISTRY", "/home/u/.cache/app/gst/registry.bin"}},
       {Kind::read_write_try, "/home/u/.cache"}, false},
      {"the X socket of the display", {{"DISPLAY", ":5.0"}}, {Kind::read_write_try, "/tmp/.X11-unix/X5"}, true},
      {"the Wayland socket", {{"WAYLAND_DISPLAY", "wayland-1"}}, {Kind::read_write_try, "/run/user/7/wayland-1"}, true},
      {"the session bus socket's folder, not a try",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/7/bus,guid=12"}}, {Kind::read_write, "/run/user/7"}, true},
      {"the accessibility bus socket's folder", {{"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/7/at-spi/bus_0"}},
       {Kind::read_write, "/run/user/7/at-spi"}, true},
      {"no folder for an abstract socket", {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-1"}},
       {Kind::read_write, "/tmp"}, false},
      {"the sound server's socket", {{"PULSE_SERVER", "unix:/run/pulse/native"}},
       {Kind::read_write_try, "/run/pulse/native"}, true},
      {"the runtime directory's sound folder otherwise", {}, {Kind::read_write_try, "/run/user/7/pulse"}, true},
      {"the media keys of the web data", {}, {Kind::read_write_try, "/home/u/.local/share/app/mediakeys/v1"}, true},
      {"the fonts cache", {}, {Kind::read_write_try, "/home/u/.cache/fontconfig"}, true},
      {"library folders", {{"LD_LIBRARY_PATH", "/opt/a:/opt/b"}}, {Kind::read_only_try, "/opt/b"}, true},
  };
  for (const auto& c : cases) {
    SandboxEnvironment environment = base;
    environment.variables = c.variables;
    const auto mounts = engine_sandbox_mounts(environment);
    const bool found = std::find(mounts.begin(), mounts.end(), c.expected) != mounts.end();
    EXPECT_EQ(found, c.present) << c.what;
  }
  // A link is mounted at its resolved target as well, before the link itself.
  SandboxEnvironment linked = base;
  linked.data_dir = (dir / "data").string();
  const auto mounts = engine_sandbox_mounts(linked);
  const auto target = std::find(mounts.begin(), mounts.end(),
                                SandboxMount{Kind::read_only_try, (dir / "real-fonts").string()});
  const auto link = std::find(mounts.begin(), mounts.end(),
                              SandboxMount{Kind::read_only_try, (dir / "data" / "fonts").string()});
  EXPECT_NE(target, mounts.end());
  EXPECT_LT(target, link);
}

}  // namespace
}  // namespace quolta::shell
