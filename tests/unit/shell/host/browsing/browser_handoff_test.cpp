// The rule for sending a page's addresses to the browser: one per press of the user, and
// without one only after the page has asked for none for a few seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsing/browser_handoff.h"
#include "gui_support.h"

namespace quolta::shell {
namespace {

using namespace std::chrono_literals;

// One step of a case. A press is fed to the rule through user_input() and expects nothing; an ask
// goes to admit() with its cause and time, and must return `goes`.
struct Step {
  enum Kind { press, ask } kind;
  HandoffCause cause = HandoffCause::page;
  std::chrono::milliseconds at{};  // since the start
  bool goes = false;               // for an ask: whether it went
};

// The time only makes a case readable: user_input() takes none, so a press counts by its place in
// the list.
Step press(std::chrono::milliseconds at) { return {Step::press, HandoffCause::page, at}; }
Step ask(HandoffCause cause, std::chrono::milliseconds at, bool goes) { return {Step::ask, cause, at, goes}; }

// The engine's word alone earns no extra hand-off: with no press before them, a gesture at 0 ms
// goes and one at 100 ms is refused.
constexpr auto gesture = HandoffCause::user_gesture;
constexpr auto page = HandoffCause::page;
constexpr auto menu = HandoffCause::user_request;

// A refused ask starts the quiet period anew. After asks at 0, 200 and 400 ms, the one at 5200 ms
// is refused, being only 4800 ms after the last. Exactly 5000 ms of quiet is enough, while 9999 ms
// after a hand-off at 5000 ms is 1 ms short.
TEST(HandoffRule, OnePerPressAndAQuietPeriodWithoutOne) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    unsigned dropped;
  } cases[] = {
      {"a click on an outside link", {press(0ms), ask(gesture, 10ms, true)}, 0},
      {"one click, then a loop of window.open",
       {press(0ms), ask(gesture, 10ms, true), ask(gesture, 11ms, false), ask(gesture, 12ms, false)}, 2},
      {"two clicks, two hand-offs", {press(0ms), ask(gesture, 10ms, true), press(500ms), ask(gesture, 510ms, true)}, 0},
      {"the engine's gesture without a press of the user (a script's synthetic click)",
       {ask(gesture, 0ms, true), ask(gesture, 100ms, false)}, 1},
      {"a page's own redirect to a sign-in", {ask(page, 0ms, true)}, 0},
      {"a timer every 200 ms: the first goes, the rest are dropped while it keeps on",
       {ask(page, 0ms, true), ask(page, 200ms, false), ask(page, 400ms, false), ask(page, 5200ms, false)}, 3},
      {"a page quiet for the whole period may go again",
       {ask(page, 0ms, true), ask(page, 5000ms, true), ask(page, 9999ms, false)}, 1},
      {"a page's hand-off right after the user's one waits for the quiet period",
       {press(0ms), ask(gesture, 0ms, true), ask(page, 1000ms, false)}, 1},
      {"the user's press is not taken by a page's hand-off", {press(0ms), ask(page, 0ms, true), ask(gesture, 10ms, true)},
       0},
      {"a press long unspent still serves the user's next click", {press(0ms), ask(gesture, 60000ms, true)}, 0},
      {"the client's own menu always goes",
       {ask(page, 0ms, true), ask(menu, 10ms, true), ask(menu, 20ms, true), ask(page, 30ms, false)}, 1},
  };
  // Times are made up and handed to admit(), so the 60 s case needs no waiting and the limits are
  // hit to the millisecond.
  const auto start = HandoffRule::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    // A fresh rule for each case, so that no press, time or count carries over.
    HandoffRule rule;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.kind == Step::press) {
        rule.user_input();
        continue;
      }
      EXPECT_EQ(rule.admit(step.cause, start + step.at), step.goes) << c.name << ", step " << i;
    }
    EXPECT_EQ(rule.dropped(), c.dropped) << c.name;
  }
}

// In a window: what is dropped is counted in one notice, which speaks of this page only.
TEST(BrowserHandoff, DroppedHandOffsAreCountedInOneNotice) {
  ASSERT_TRUE(quolta::testing::init_gui());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  {
    // The block ends the handoff, then the notices it refers to, before the window and its view
    // are destroyed.
    Notices notices;
    BrowserHandoff handoff(view, notices);
    // admit() takes no cause here; it uses the one set by the Deciding in scope.
    const BrowserHandoff::Deciding deciding(&handoff, HandoffCause::page);
    EXPECT_TRUE(handoff.admit());
    EXPECT_TRUE(notices.texts().empty());
    EXPECT_FALSE(handoff.admit());
    EXPECT_EQ(notices.texts(), std::vector<std::string>{"Quolta stopped this page from opening your browser 1 time"});
    // 28 more refusals after the first make 29, and the one-element list shows that the same
    // notice is reworded.
    for (int i = 0; i < 28; ++i) EXPECT_FALSE(handoff.admit());
    EXPECT_EQ(notices.texts(), std::vector<std::string>{"Quolta stopped this page from opening your browser 29 times"});
    {
      // The client's own menu item is the user's wish, whatever the page did before.
      const BrowserHandoff::Deciding menu(&handoff, HandoffCause::user_request, /*unless_deciding=*/true);
      // With `unless_deciding` the outer page cause stays in force; as a user_request this ask
      // would have gone.
      EXPECT_FALSE(handoff.admit()) << "a page's decision under way stays the page's";
    }
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quolta::shell
