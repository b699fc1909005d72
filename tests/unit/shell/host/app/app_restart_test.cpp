// A restart never just ends the client and never freezes its window: without a program to
// start again it is refused and nothing happens; asked on the UI thread, whose loop could
// not run again while that thread slept, the process ends and the program starts at once.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "in_child.h"
#include "shell/app.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AppRestart, RefusedWithoutAProgramAndImmediateOnTheUiThread) {
  const testing::TempDir dir;
  const fs::path started = dir / "started";
  const fs::path program = dir / "program";
  std::ofstream(program) << "#!/bin/sh\necho started > '" << started.string() << "'\n";
  fs::permissions(program, fs::perms(0755));

  struct Case {
    const char* name;
    common::Result<std::string> executable_path;
    bool on_ui_thread;
    std::string report;  // what the caller saw; empty when the process ended in restart()
    bool program_started;
  };
  const std::string refusal = "returned: cannot restart: the program's path is unknown: "
                              "No such file or directory (os error 2)";
  const Case cases[] = {
      {"no path, update task", common::fail_os(ENOENT), false, refusal, false},
      {"no path, UI thread", common::fail_os(ENOENT), true, refusal, false},
      {"UI thread", program.string(), true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(started);
    const auto child = testing::run_in_child([&] {
      auto state = std::make_shared<AppState>();  // this thread is its UI thread
      state->executable_path = c.executable_path;
      const AppHandle app(state);
      common::Error error;
      if (c.on_ui_thread) {
        error = app.restart();
      } else {
        std::thread([&] { error = app.restart(); }).join();
      }
      return "returned: " + error.message;
    });
    EXPECT_TRUE(child.exited_cleanly()) << "wait status " << child.wait_status;
    EXPECT_EQ(child.report, c.report);
    for (int i = 0; i < 100 && c.program_started && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fs::exists(started), c.program_started);
  }
}

}  // namespace
}  // namespace quolta::shell
