#include "shell/tasks.h"

#include <thread>

namespace quolta::shell {

void spawn_task(std::function<void()> task) {
  // Tasks mostly sleep; a thread each keeps one long wait from starving the others.
  std::thread(std::move(task)).detach();
}

void TaskClock::sleep_until(std::chrono::steady_clock::duration offset) const {
  std::this_thread::sleep_until(start_ + offset);
}

}  // namespace quolta::shell
