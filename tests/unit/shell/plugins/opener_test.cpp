// The system opener: launcher list, detached start, the open_url command and its scope.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_launchers.h"
#include "shell/app.h"
#include "launcher.h"
#include "shell/opener.h"
#include "opener_scope.h"
#include "wsl.h"

namespace quolta::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::IsEmpty;
using quolta::testing::FakeLaunchers;

// Orphaned launchers are reparented to the test process instead of init, so a test can
// wait for every launcher it caused to finish before it reads what they recorded.
class OpenerTest : public ::testing::Test {
 protected:
  // The setting belongs to the process, so one call before the suite's first test covers them all.
  // The assertion reports a refused prctl, because reap_children would otherwise have no orphaned
  // launchers to wait for.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // Waits for every child of the test process and returns their ids.
  static std::set<pid_t> reap_children() {
    // The ids are collected so that a test can also check which processes were left over, not just
    // wait for them.
    std::set<pid_t> reaped;
    for (;;) {
      int status = 0;
      // With -1 the call blocks until some child ends, so a launcher that never exits would hold
      // the test here. Call it only when every launcher can finish.
      const pid_t pid = ::waitpid(-1, &status, 0);
      if (pid > 0) {
        reaped.insert(pid);
      } else if (errno != EINTR) {
        // Once no child is left, waitpid fails with ECHILD, which is the normal way out. An
        // interrupted wait (EINTR) goes round again.
        return reaped;
      }
    }
  }

  // The framework builds a new fixture object for each test, so what one test installs through
  // this member is not carried over to the next.
  FakeLaunchers fakes;
};

// Builds the line a fake launcher is expected to record: its name, then its arguments, with tabs
// between. {"gio", "open", "x"} gives gio, tab, open, tab, x, so an argument split at a space
// would show up as a mismatch.
std::string join_tabs(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view field : fields) {
    // The separator depends on text already being in the line, so the first field must not be
    // empty.
    if (!line.empty()) line += '\t';
    line += field;
  }
  return line;
}

// --- the launcher list ---

TEST(LauncherList, LinuxLaunchersInOrder) {
  // The whole vector is compared, so the order, the number of launchers and each argument count.
  // False selects the list without PowerShell.
  EXPECT_EQ(launcher_list("https://example.com/a?b#c", false),
            (std::vector<CommandLine>{{"xdg-open", "https://example.com/a?b#c"},
                                      {"gio", "open", "https://example.com/a?b#c"},
                                      {"gnome-open", "https://example.com/a?b#c"},
                                      {"kde-open", "--", "https://example.com/a?b#c"}}));
}

TEST(LauncherList, TargetThatLooksLikeAnOption) {
  // Three launchers get "./" in front, so that their argument no longer starts with a dash.
  // kde-open instead gets "--", which ends its options, and the target follows unchanged.
  EXPECT_EQ(launcher_list("--help", false),
            (std::vector<CommandLine>{{"xdg-open", "./--help"},
                                      {"gio", "open", "./--help"},
                                      {"gnome-open", "./--help"},
                                      {"kde-open", "--", "--help"}}));
}

TEST(LauncherList, PowerShellFirstInWsl) {
  const auto list = launcher_list("https://example.com/", true);
  // Five is PowerShell plus the four Linux launchers. The assertion stops the test before the
  // indexing below could run past a shorter list.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], powershell_launcher("https://example.com/"));
  EXPECT_EQ(list[1], (CommandLine{"xdg-open", "https://example.com/"}));
}

// The script PowerShell runs: the Base64 argument decoded from UTF-16LE.
std::string decoded_powershell_script(const CommandLine& command) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(command.back().c_str(), &length);
  // The decoded length counts bytes and a UTF-16 unit takes two, hence the division. The cast
  // reads the units in the host's byte order, which matches UTF-16LE on a little-endian machine.
  gchar* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(bytes),
                                static_cast<glong>(length / 2), nullptr, nullptr, nullptr);
  // The conversion returns null for invalid UTF-16. The substitute text equals no expected script,
  // so the comparison fails readably instead of building a string from null.
  std::string script = text ? text : "<not UTF-16>";
  g_free(text);
  g_free(bytes);
  return script;
}

// Each case checks the fixed arguments first, then decodes the last one and compares the script.
// In the target ending in "'; calc; '" both quote marks are doubled, and the literal's own closing
// mark follows, so the script ends in three marks and calc stays inside the string.
TEST(PowerShellLauncher, TargetIsASingleQuotedLiteralOfAnEncodedScript) {
  struct Case {
    std::string target;
    std::string script;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1&c=2#d", "Start-Process -FilePath 'https://example.com/a?b=1&c=2#d'"},
      // Nothing but single-quote marks is special inside single quotes.
      {"https://x.example/$(calc)`;\"", "Start-Process -FilePath 'https://x.example/$(calc)`;\"'"},
      {"https://x.example/'; calc; '", "Start-Process -FilePath 'https://x.example/''; calc; '''"},
      // PowerShell also ends single-quoted strings at the typographic quote marks.
      {"a\u2018b\u2019c\u201ad\u201be",
       "Start-Process -FilePath 'a\u2018\u2018b\u2019\u2019c\u201a\u201ad\u201b\u201be'"},
      {"https://b\u00fccher.example/", "Start-Process -FilePath 'https://b\u00fccher.example/'"},
  };
  for (const Case& c : cases) {
    const CommandLine command = powershell_launcher(c.target);
    ASSERT_EQ(command.size(), 5u);
    EXPECT_EQ(command[0], "powershell.exe");
    EXPECT_EQ(command[1], "-NoProfile");
    EXPECT_EQ(command[2], "-NonInteractive");
    EXPECT_EQ(command[3], "-EncodedCommand");
    // Only Base64 characters may appear, so no quote mark, space or other special character of the
    // target reaches the command line in plain form.
    EXPECT_EQ(command[4].find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decoded_powershell_script(command), c.script) << c.target;
  }
}

// The rows fix three rules. Either kernel text may carry the Microsoft mark, in upper or lower
// case; no mark means no WSL; and a sign of a container, the dockerenv flag or a docker cgroup,
// overrules the mark. The texts are passed in, so the result does not depend on the machine
// running the test.
TEST(Wsl, Detection) {
  struct Case {
    std::string osrelease, version;
    bool dockerenv;
    std::string cgroup;
    bool wsl;
  };
  const Case cases[] = {
      {"5.15.153.1-microsoft-standard-WSL2\n", "", false, "0::/\n", true},
      {"4.4.0-19041-Microsoft\n", "", false, "", true},
      {"", "Linux version 5.15 (gcc) #1 SMP Microsoft\n", false, "", true},
      {"6.1.0-18-amd64\n", "Linux version 6.1.0-18-amd64 (debian-kernel@lists.debian.org)", false,
       "0::/user.slice\n", false},
      {"5.15.153.1-microsoft-standard-WSL2\n", "", true, "", false},
      {"5.15.153.1-microsoft-standard-WSL2\n", "", false, "0::/docker/3f2a9c\n", false},
      {"", "", false, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_wsl(c.osrelease, c.version, c.dockerenv, c.cgroup), c.wsl)
        << c.osrelease << " | " << c.version << " | " << c.dockerenv << " | " << c.cgroup;
  }
}

// --- launching ---

TEST_F(OpenerTest, ExactlyOneLauncherRunsEvenWhenItFails) {
  // All four are installed, so a fallback after the failure would add records. The fakes record
  // their call before this body runs, which is why "exit 3" still leaves a line.
  for (const char* name : {"xdg-open", "gio", "gnome-open", "kde-open"}) fakes.install(name, "exit 3");
  for (const char* target : {"https://example.com/a b?q=1#f", "mailto:someone@example.com"}) {
    // Success is expected although the launcher exits with 3: the result tells whether a launcher
    // could be started, not how it ended.
    ASSERT_TRUE(open_url(target).has_value()) << target;
  }
  reap_children();
  // Detached launchers record in whatever order they happen to run.
  EXPECT_THAT(fakes.records(), UnorderedElementsAre(join_tabs({"xdg-open", "https://example.com/a b?q=1#f"}),
                                                    join_tabs({"xdg-open", "mailto:someone@example.com"})));
}

// Each case installs only some launchers, and the expected record names the first startable one in
// list order. In the last case xdg-open exists but may not be executed, so the search moves on to
// gio.
TEST_F(OpenerTest, FallsBackToTheFirstLauncherThatCanBeStarted) {
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> not_executable;
    std::string expected;
  };
  const Case cases[] = {
      {{"gio", "gnome-open", "kde-open"}, {}, join_tabs({"gio", "open", "https://e.example/"})},
      {{"gnome-open", "kde-open"}, {}, join_tabs({"gnome-open", "https://e.example/"})},
      {{"kde-open"}, {}, join_tabs({"kde-open", "--", "https://e.example/"})},
      {{"gio"}, {"xdg-open"}, join_tabs({"gio", "open", "https://e.example/"})},
  };
  for (const Case& c : cases) {
    // Each case gets its own set, so its records hold only what that case started. Nothing is
    // installed through the fixture's own member here.
    FakeLaunchers scenario;
    for (const auto& name : c.installed) scenario.install(name);
    for (const auto& name : c.not_executable) scenario.install_not_executable(name);
    ASSERT_TRUE(open_url("https://e.example/").has_value()) << c.expected;
    // open_url returns without waiting for the launcher, so the record is complete only after
    // this. It also lets the launcher finish before the scenario object goes away at the end of
    // the round.
    reap_children();
    EXPECT_THAT(scenario.records(), ElementsAre(c.expected));
  }
}

// Follows the dash rule of the launcher list through a real start: with one launcher installed per
// case, each one's recorded arguments show the form it received.
TEST_F(OpenerTest, TargetBeginningWithADash) {
  const struct {
    const char* launcher;
    std::string expected;
  } cases[] = {
      {"xdg-open", join_tabs({"xdg-open", "./-rf"})},
      {"gio", join_tabs({"gio", "open", "./-rf"})},
      {"gnome-open", join_tabs({"gnome-open", "./-rf"})},
      {"kde-open", join_tabs({"kde-open", "--", "-rf"})},
  };
  for (const auto& c : cases) {
    FakeLaunchers scenario;
    scenario.install(c.launcher);
    ASSERT_TRUE(open_url("-rf").has_value()) << c.launcher;
    reap_children();
    EXPECT_THAT(scenario.records(), ElementsAre(c.expected));
  }
}

TEST_F(OpenerTest, NoLauncherGivesTheLastOnesErrorAndLeavesNothingRunning) {
  // Nothing is installed yet, so each start fails with ENOENT, error 2.
  const auto missing = open_url("https://example.com/");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // The last launcher tried decides the error, whatever the earlier ones failed with.
  fakes.install_not_executable("kde-open");
  // kde-open is last in the list and now exists without execute permission, so its EACCES, error
  // 13, replaces the "not found" of the three before it.
  const auto denied = open_url("https://example.com/");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");

  // The reverse arrangement: the first launcher is denied and the last is missing. Error 2 must
  // come back, which shows that the earlier denial is not kept.
  fakes.install_not_executable("xdg-open");
  ::unlink((fakes.bin() / "kde-open").c_str());
  const auto last_missing = open_url("https://example.com/");
  ASSERT_FALSE(last_missing.has_value());
  EXPECT_EQ(last_missing.error().message, "No such file or directory (os error 2)");

  // The intermediate processes were waited for, and the failed grandchildren exited.
  reap_children();
  EXPECT_THAT(fakes.records(), IsEmpty());
}

TEST_F(OpenerTest, WithAProgramRunsOnlyThatProgram) {
  fakes.install("xdg-open");
  fakes.install("my-browser");
  // A named program gets the target as one unchanged argument: despite the leading dash, neither
  // "./" nor "--" is added. xdg-open is installed too, so that a start through the list would
  // leave a second record.
  ASSERT_TRUE(open_url("-x https://example.com/", "my-browser").has_value());
  reap_children();
  EXPECT_THAT(fakes.records(), ElementsAre(join_tabs({"my-browser", "-x https://example.com/"})));

  const auto missing = open_url("https://example.com/", "no-such-browser");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  reap_children();
  // The one record is my-browser's from the first call. A fallback would have added a line from
  // xdg-open.
  EXPECT_EQ(fakes.records().size(), 1u) << "no fallback to the launcher list";
}

// No program called inAppBrowser is installed, so taking the value as a program name would fail
// with error 2. The xdg-open record shows that the launcher list was used instead.
TEST_F(OpenerTest, InAppBrowserMeansNoProgram) {
  fakes.install("xdg-open");
  ASSERT_TRUE(open_url("https://example.com/", "inAppBrowser").has_value());
  reap_children();
  EXPECT_THAT(fakes.records(), ElementsAre(join_tabs({"xdg-open", "https://example.com/"})));
}

// Returns an empty string when the file is missing or empty. The caller then reads no fields, its
// launcher id stays 0 and its check for a positive id fails.
std::string read_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_F(OpenerTest, LauncherRunsInItsOwnSessionAndOutlivesTheClient) {
  // The gate is a FIFO that holds the launcher at a known point, so the test can examine it while
  // it is certain to be running.
  const auto gate = fakes.dir() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const auto about = fakes.dir() / "about";
  // The launcher notes its pid, session, parent and standard streams, then waits until
  // the test opens the gate.
  fakes.install("xdg-open",
                "echo \"$$ $(ps -o sid= -p $$) $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)"
                " $(readlink /proc/$$/fd/2)\" > '" + about.string() + ".tmp'\n"
                "mv '" + about.string() + ".tmp' '" + about.string() + "'\n"
                "read line < '" + gate.string() + "'\n"
                "echo released >> '" + fakes.record_file().string() + "'");

  // A stand-in client process hands the target over and ends at once.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  // The child reports through its exit status, since its assertions would not reach the parent's
  // results. _exit skips the exit handlers and stream buffers copied from the test process.
  if (client == 0) ::_exit(open_url("https://example.com/") ? 0 : 1);
  int status = 0;
  // Waits for the client by its id. reap_children would block here, because the launcher is still
  // waiting at the gate that is opened further down.
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Opening the gate for writing waits until the launcher opens it for reading.
  const int gate_fd = ::open(gate.c_str(), O_WRONLY);
  ASSERT_GE(gate_fd, 0);
  // The launcher renames this file into place before it opens the gate for reading, so once the
  // open above has returned, the file exists with its full content.
  std::istringstream fields(read_line(about));
  pid_t launcher = 0, session = 0;
  std::string in, out, err;
  fields >> launcher >> session >> in >> out >> err;
  EXPECT_GT(launcher, 0);
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(launcher, 0), 0) << "the launcher still runs after the client ended";
  EXPECT_EQ(session, launcher) << "the launcher leads a session of its own";
  // getsid(0) is the test's own session, which the launcher would share if it had not been given a
  // new one.
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");

  // The newline is needed: the script's read ends at a full line, after which it appends
  // "released" and exits.
  ASSERT_EQ(::write(gate_fd, "go\n", 3), 3);
  ::close(gate_fd);
  // Only the launcher itself is left to reap: its intermediate parent was waited for.
  EXPECT_THAT(reap_children(), ElementsAre(launcher));
  // The call's own record was written before the script body, so "released" is the last line.
  EXPECT_EQ(fakes.records().back(), "released");
}

TEST_F(OpenerTest, ClientDescriptorsDoNotReachTheLauncher) {
  // Deliberately without O_CLOEXEC, and numbered above anything the opener itself opens.
  const int opened = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off on the copy, so descriptor 200 would survive into the launcher
  // unless the opener closes it.
  const int inherited = ::dup2(opened, 200);
  ::close(opened);
  ASSERT_EQ(inherited, 200);
  // The script appends the names in its own descriptor directory to the record file, one number
  // per line.
  fakes.install("xdg-open", "ls /proc/$$/fd >> '" + fakes.record_file().string() + "'");
  ASSERT_TRUE(open_url("https://example.com/").has_value());
  reap_children();
  ::close(inherited);
  const auto records = fakes.records();
  ASSERT_FALSE(records.empty());
  // The shell's own descriptors: the three streams and the script it reads (plus the one
  // `ls` lists its directory with); the client's /dev/zero is not among them.
  for (std::size_t i = 1; i < records.size(); ++i) {
    // Record 0 is skipped because it is the launcher's call line. The later ones are descriptor
    // numbers, and 200 must not be among them.
    EXPECT_NE(records[i], std::to_string(inherited));
  }
}

// --- the page-bridge command and its scope ---

TEST(OpenerScope, Refusals) {
  struct Case {
    OpenerScope scope;
    std::string url;
    std::optional<std::string> program;
    std::optional<std::string> error;  // nullopt: allowed
  };
  const OpenerScope web{.allow = {{"https://*", {}}, {"mailto:*", {}}},
                        .deny = {{"https://bad.example/*", {}}}};
  // This grant covers firefox only, so the same URL without a program is refused, as the last row
  // shows.
  const OpenerScope firefox{.allow = {{"https://*", "firefox"}}, .deny = {}};
  const Case cases[] = {
      // This program's scope: nothing granted.
      {{}, "https://example.com/", {}, "Not allowed to open url https://example.com/"},
      {{}, "mailto:a@example.com", "firefox", "Not allowed to open url mailto:a@example.com with firefox"},
      {{}, "", {}, "Not allowed to open url "},
      {web, "https://example.com/x", {}, std::nullopt},
      {web, "mailto:a@example.com", {}, std::nullopt},
      {web, "tel:+123", {}, "Not allowed to open url tel:+123"},
      {web, "https://bad.example/x", {}, "Not allowed to open url https://bad.example/x"},
      // Spelling variants are compared in their serialised form.
      {web, "HTTPS://BAD.example/x", {}, "Not allowed to open url HTTPS://BAD.example/x"},
      {web, "not a url", {}, "Not allowed to open url not a url"},
      // A grant for the default opener does not let the page choose a program.
      {web, "https://example.com/", "/bin/sh", "Not allowed to open url https://example.com/ with /bin/sh"},
      {firefox, "https://example.com/", "firefox", std::nullopt},
      {firefox, "https://example.com/", {}, "Not allowed to open url https://example.com/"},
  };
  for (const Case& c : cases) {
    const auto result = check_open_url_scope(c.scope, c.url, c.program);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error().message;
    }
  }
}

TEST_F(OpenerTest, PluginAndItsCommand) {
  const Plugin plugin = opener_plugin();
  EXPECT_EQ(plugin.name, "opener");
  // New-window clicks reach the engine untouched; no page script cancels them.
  EXPECT_THAT(plugin.scripts, IsEmpty());
  EXPECT_FALSE(plugin.navigation_hook);
  EXPECT_FALSE(plugin.new_window_hook);

  // Asserted first because at() throws for a missing key.
  ASSERT_TRUE(plugin.commands.contains("open_url"));
  const Command& command = plugin.commands.at("open_url");
  EXPECT_TRUE(command.background);

  // Both programs a call could start are installed, so a launch that slipped through would leave a
  // record for the final check.
  fakes.install("xdg-open");
  fakes.install("firefox");
  const AppHandle app(nullptr);
  const Webview webview(nullptr);
  // A null "with" counts as absent. Arguments are checked before the scope: a "with" of true gives
  // the argument error, although the scope would refuse that URL as well.
  const struct {
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {{{"url", "https://example.com/"}}, "Not allowed to open url https://example.com/"},
      {{{"url", "https://example.com/"}, {"with", nullptr}}, "Not allowed to open url https://example.com/"},
      {{{"url", "https://example.com/"}, {"with", "firefox"}},
       "Not allowed to open url https://example.com/ with firefox"},
      {{{"url", "mailto:a@example.com"}}, "Not allowed to open url mailto:a@example.com"},
      {nlohmann::json::object(), "invalid args `url` for command `open_url`: missing"},
      {{{"url", 3}}, "invalid args `url` for command `open_url`: expected a string"},
      {{{"url", "https://example.com/"}, {"with", true}},
       "invalid args `with` for command `open_url`: expected a string"},
  };
  for (const auto& c : cases) {
    const auto result = command.run(Invocation{.app = app, .webview = webview, .args = c.args});
    ASSERT_FALSE(result.has_value()) << c.args;
    EXPECT_EQ(result.error().message, c.error);
  }
  reap_children();
  EXPECT_THAT(fakes.records(), IsEmpty()) << "a refused call starts nothing";
}

}  // namespace
}  // namespace quolta::shell
