// Cross-thread messages to the UI thread: arrival order, the UI thread's own posts, and
// posts once the event loop has ended.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui_dispatch.h"

namespace quolta::shell {
namespace {

// Runs the default main context until `done` holds, for at most a minute.
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

TEST(UiDispatch, MessagesFromOtherThreadsRunOnTheUiThreadInArrivalOrder) {
  UiDispatch dispatch;  // this thread is the UI thread
  const auto ui_thread = std::this_thread::get_id();
  constexpr int count = 500;
  std::vector<int> order;
  std::atomic<int> off_ui_thread{0};
  std::atomic<int> failed_posts{0};

  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      auto posted = dispatch.post([&, i] {
        if (std::this_thread::get_id() != ui_thread) ++off_ui_thread;
        order.push_back(i);
      });
      if (!posted) ++failed_posts;
    }
  });
  // Nothing runs until the UI thread's loop turns.
  sender.join();
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(iterate_until([&] { return order.size() == count; }));

  EXPECT_EQ(failed_posts, 0);
  EXPECT_EQ(off_ui_thread, 0);
  for (int i = 0; i < count; ++i) ASSERT_EQ(order[i], i);
}

TEST(UiDispatch, APostFromTheUiThreadRunsInsideTheCall) {
  UiDispatch dispatch;
  bool ran = false;
  ASSERT_TRUE(dispatch.post([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(UiDispatch, PostsFailOnceTheLoopHasEnded) {
  UiDispatch dispatch;
  dispatch.close();
  bool ran = false;
  std::string from_ui, from_other;
  if (auto posted = dispatch.post([&] { ran = true; }); !posted) from_ui = posted.error().message;
  std::thread other([&] {
    if (auto posted = dispatch.post([&] { ran = true; }); !posted) from_other = posted.error().message;
  });
  other.join();
  // Nothing is kept for later either.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(from_ui, "failed to send message to the webview");
  EXPECT_EQ(from_other, "failed to send message to the webview");
}

}  // namespace
}  // namespace quolta::shell
