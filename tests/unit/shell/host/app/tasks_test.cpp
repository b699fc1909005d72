// Background tasks never stop the program: an exception that escapes a task, and a thread
// that cannot be created for one, each become one line on standard error.
#include "shell/tasks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "in_child.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Leaves the process no room for another thread's stack (but enough for small allocations).
void limit_address_space_to_current_use() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
  const rlimit tight{limit, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &tight);
}

TEST(Tasks, AFailingTaskEndsAloneAndIsReported) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> task;
    std::string line_start;
  };
  const Case cases[] = {
      {"exception", [] {}, [] { throw std::runtime_error("the task gave up"); },
       "quolta: a background task failed: the task gave up\n"},
      {"something not an exception", [] {}, [] { throw 42; }, "quolta: a background task failed\n"},
      {"no thread for it", limit_address_space_to_current_use, [] { std::_Exit(3); },
       "quolta: a background task could not be started: "},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path err = dir / "stderr";
    const auto child = testing::run_in_child([&] {
      const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, STDERR_FILENO);
      close(file);
      c.arrange();
      spawn_task(c.task);
      // The task's line, then a moment for anything else it might do to the process.
      for (int i = 0; i < 500 && fs::file_size(err) == 0; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(100ms);
      return std::string("carried on");
    });
    EXPECT_TRUE(child.exited_cleanly()) << "wait status " << child.wait_status << ": " << child.report;
    EXPECT_EQ(child.report, "carried on");
    const std::string written = read_file(err);
    EXPECT_EQ(written.rfind(c.line_start, 0), 0u) << written;
    EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line: " << written;
  }
}

}  // namespace
}  // namespace quolta::shell
