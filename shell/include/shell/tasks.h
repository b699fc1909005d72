// Background tasks: each runs on a worker thread of its own and is never awaited.
#pragma once

#include <chrono>
#include <functional>

namespace quolta::shell {

void spawn_task(std::function<void()> task);

// Timers of a task, counted from the moment the clock was made (the task's start).
class TaskClock {
 public:
  TaskClock() : start_(std::chrono::steady_clock::now()) {}
  // Sleeps until `offset` after the start.
  void sleep_until(std::chrono::steady_clock::duration offset) const;
  std::chrono::steady_clock::duration elapsed() const {
    return std::chrono::steady_clock::now() - start_;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace quolta::shell
