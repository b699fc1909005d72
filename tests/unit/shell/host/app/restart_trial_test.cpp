// A restart on trial, with a real window: the previous process hides its window while the
// new program runs, leaves once the proof has come, and otherwise shows its window again
// with the notice, having been told why the new program did not prove itself.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "page/page_site.h"
#include "gui_support.h"
#include "in_child.h"
#include "restart_trial.h"
#include "scoped_env.h"
#include "shell/app.h"
#include "temp_dir.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs one trial of `/bin/sh -c script` from a shown window, in a child process; reports what
// the previous process saw: "hidden=… why=… shown=… notices=…". `during` runs once the trial
// has begun.
testing::ChildResult run_trial(const std::string& script, std::chrono::seconds limit, const fs::path& dir,
                               const std::function<void()>& during = {}) {
  return testing::run_in_child([&]() -> std::string {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    if (!testing::init_gui()) return "no display";
    auto state = std::make_shared<AppState>();
    state->config.identifier = "com.quolta.trialtest";
    state->bridge = std::make_unique<Bridge>(state->config, state->plugins);
    auto host = WebviewHost::create(state, WindowConfig{});
    if (!host) return "no window: " + host.error().message;
    state->register_webview(*host);
    GtkWidget* window = GTK_WIDGET((*host)->window());

    bool failed = false;
    std::string why;
    RestartTrial trial{
        .limit = limit,
        .environment = {{"TRIAL_MARK", "handed over"}},
        .proved = [&] { std::ofstream(dir / "proved") << "proved"; },
        .failed =
            [&](const std::string& reason) {
              failed = true;
              why = reason;
              return std::string("The update could not start.");
            },
    };
    begin_restart_trial(state, {"/bin/sh", "-c", script}, std::move(trial));
    const bool hidden = !gtk_widget_get_visible(window);
    if (during) during();
    if (!testing::iterate_until([&] { return failed; }, 60s)) return "no outcome";
    std::string notices;
    for (const std::string& text : notices_of(GTK_WINDOW(window))->texts()) notices += text;
    return "hidden=" + std::to_string(hidden) + " why=" + why + " shown=" + std::to_string(gtk_widget_get_visible(window)) +
           " notices=" + notices;
  });
}

TEST(RestartTrial, WithoutProofTheWindowComesBackWithTheNoticeAndTheReason) {
  struct Case {
    const char* script;
    std::chrono::seconds limit;
    std::string why;
  };
  const Case cases[] = {
      {"exit 127", 60s, "exit status 127"},
      {"sleep 1; kill -SEGV $$", 60s, "killed by signal 11"},
      {"exec sleep 120", 1s, "no window after 1 s"},
      // The proof is only a proof when it is the whole line.
      {"printf 'start' >&3; exit 0", 60s, "exit status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const testing::TempDir dir;
    const auto result = run_trial(c.script, c.limit, dir.path());
    ASSERT_TRUE(result.exited_cleanly()) << result.report;
    EXPECT_EQ(result.report, "hidden=1 why=" + c.why + " shown=1 notices=The update could not start.");
    EXPECT_FALSE(fs::exists(dir / "proved"));
  }
}

TEST(RestartTrial, TheProofEndsThePreviousProcessAfterItsProvedStep) {
  const testing::TempDir dir;
  // The proof comes on descriptor 3 from a program that goes on running, as the client does;
  // the extra environment reaches it.
  const auto result =
      run_trial("[ \"$TRIAL_MARK\" = 'handed over' ] && printf 'started\\n' >&\"$QUOLTA_UPDATE_TRIAL_FD\"; sleep 5", 60s,
                dir.path());
  EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0) << result.report;
  EXPECT_EQ(result.report, "");
  EXPECT_TRUE(fs::exists(dir / "proved"));
}

// Until its proof the new program ends with the previous process, however that ends: a new
// program that hangs cannot stay behind, holding the instance, after a kill -9 of its watcher.
TEST(RestartTrial, BeforeItsProofTheNewProgramEndsWithThePreviousProcess) {
  const testing::TempDir dir;
  const fs::path pid_file = dir / "pid";
  const auto result = run_trial("echo $$ >'" + pid_file.string() + ".new' && mv '" + pid_file.string() + ".new' '" +
                                    pid_file.string() + "' && exec sleep 300",
                                60s, dir.path(), [&] {
                                  testing::iterate_until([&] { return fs::exists(pid_file); }, 60s);
                                  ::kill(::getpid(), SIGKILL);
                                });
  ASSERT_TRUE(WIFSIGNALED(result.wait_status)) << result.report;
  std::ifstream file(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(file >> pid) << "the new program did not start";
  // Gone, or a zombie waiting for whoever adopted it.
  const auto ended = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return !(stat >> pid_text >> name >> state) || state == "Z";
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!ended() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ended()) << "the new program " << pid << " outlived the previous process";
  if (!ended()) ::kill(pid, SIGKILL);
}

TEST(RestartTrial, AProgramThatCannotBeStartedIsAFailureAtOnce) {
  const testing::TempDir dir;
  const auto result = testing::run_in_child([&]() -> std::string {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    if (!testing::init_gui()) return "no display";
    auto state = std::make_shared<AppState>();
    std::string why;
    begin_restart_trial(state, {(dir / "missing").string()},
                        RestartTrial{.limit = 60s, .failed = [&](const std::string& reason) {
                                       why = reason;
                                       return std::string();
                                     }});
    return why;
  });
  EXPECT_TRUE(result.report.starts_with("could not be started: ")) << result.report;
}

}  // namespace
}  // namespace quolta::shell
