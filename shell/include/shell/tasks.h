// Background tasks: each runs on a worker thread of its own and is never awaited.
#pragma once

#include <chrono>
#include <functional>

namespace quolta::shell {

// Starts `task` on a thread of its own. An exception escaping the task is written to
// standard error and ends that task alone; when no thread can be created the task is
// written off the same way and never runs.
void spawn_task(std::function<void()> task) noexcept;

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
