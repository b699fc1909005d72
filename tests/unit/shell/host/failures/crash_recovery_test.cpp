// How often a window reloads a page whose web process crashes: at most three reloads in
// any minute, the crash page once crashes come faster, and only "Try again" starts anew.
#include <gtest/gtest.h>

#include "failures/crash_recovery.h"

namespace quolta::shell {
namespace {

using Next = CrashCount::Next;
using std::chrono::seconds;

// The decisions for crashes at the given seconds after a start.
std::string decisions(CrashCount& count, std::initializer_list<int> at, CrashCount::Clock::time_point start) {
  std::string result;
  for (int second : at) result += count.crashed(start + seconds(second)) == Next::reload ? 'R' : 'P';
  return result;
}

TEST(CrashCount, ReloadsAtMostThreeTimesAMinute) {
  const auto start = CrashCount::Clock::time_point{} + seconds(1000);
  const struct {
    const char* what;
    std::initializer_list<int> crashes;
    const char* expected;  // R: reload, P: the crash page
  } cases[] = {
      {"ten crashes in thirty seconds", {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}, "RRRPPPPPPP"},
      {"crashes a minute apart are each reloaded", {0, 60, 120, 180, 240}, "RRRRR"},
      {"four crashes in a minute, then a quiet time", {0, 20, 40, 50, 200, 300}, "RRRPPP"},
      {"three crashes in a minute, then more later", {0, 10, 20, 80, 90, 100, 105}, "RRRRRRP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CrashCount count;
    EXPECT_EQ(decisions(count, c.crashes, start), c.expected);
  }
}

TEST(CrashCount, TryAgainStartsANewCountWithinTheReloadLimit) {
  const auto start = CrashCount::Clock::time_point{} + seconds(1000);
  CrashCount count;
  EXPECT_EQ(decisions(count, {0, 1, 2, 3, 4}, start), "RRRPP");
  EXPECT_TRUE(count.gave_up());
  count.start_again();
  EXPECT_FALSE(count.gave_up());
  // Three reloads already happened this minute: a crash right after "Try again" shows the
  // page again; a minute after the last reload the count allows reloads again.
  EXPECT_EQ(decisions(count, {5}, start), "P");
  count.start_again();
  EXPECT_EQ(decisions(count, {62, 63, 64, 65}, start), "RRRP");
}

}  // namespace
}  // namespace quolta::shell
