// Whether the engine's sandbox can run: the programs it spawns must be runnable and a trial
// run of bubblewrap must succeed in time; otherwise the reason is one readable line.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"
#include "web_sandbox.h"

namespace quolta::shell {
namespace {

using ::testing::HasSubstr;

constexpr const char* installed_bwrap = "/usr/bin/bwrap";
constexpr const char* installed_proxy = "/usr/bin/xdg-dbus-proxy";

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

TEST_F(WebSandboxTrial, ATrialThatEndedInTimeCountsWhenItsAnswerIsTakenLater) {
  // The check is begun early in the start and answered when the first web context is made,
  // which may be after the time limit on a busy machine.
  const std::string bwrap = write_script(dir, "bwrap", "exit 0");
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
  const std::string bwrap = write_script(dir, "bwrap", "exit 0");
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

}  // namespace
}  // namespace quolta::shell
