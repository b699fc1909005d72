#include "shell/tasks.h"

#include <exception>
#include <thread>

#include "common/diagnostic.h"

namespace quolta::shell {
namespace {

constexpr std::string_view prefix = "quolta: ";

// Runs one task to its end. A task reports its own failures; an exception that escapes it
// anyway is written to standard error and ends only that task, never the program.
void run_task(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    common::diagnostic("{}a background task failed: {}", prefix, e.what());
  } catch (...) {
    common::diagnostic("{}a background task failed", prefix);
  }
}

}  // namespace

void spawn_task(std::function<void()> task) noexcept {
  try {
    // Tasks mostly sleep; a thread each keeps one long wait from starving the others.
    std::thread([task = std::move(task)] { run_task(task); }).detach();
  } catch (const std::exception& e) {
    // No thread (the process or user limit is reached, or memory ran out): the task is
    // dropped, and with it whatever it holds, and the program goes on.
    common::diagnostic("{}a background task could not be started: {}", prefix, e.what());
  }
}

void TaskClock::sleep_until(std::chrono::steady_clock::duration offset) const {
  std::this_thread::sleep_until(start_ + offset);
}

}  // namespace quolta::shell
