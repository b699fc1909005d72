/*
 * Answers each crash of a view's web process with either a reload or the page that says it keeps
 * crashing. The termination handler asks CrashCount which one, and the policy handler starts a new
 * count once the user follows a link or reloads on that page. Both handlers share one
 * CrashRecovery, which the view owns as object data.
 */
#include "failures/crash_recovery.h"

#include "failures/load_failure.h"
#include "failures/problem_page.h"

namespace quolta::shell {
namespace {

constexpr const char* recovery_key = "quolta-crash-recovery";

// Times are pushed in clock order, so the oldest stand in front and the loop can stop at the first
// recent one; a time exactly 60 s old is dropped.
void forget_older(std::deque<CrashCount::Clock::time_point>& times, CrashCount::Clock::time_point now) {
  while (!times.empty() && now - times.front() >= CrashCount::window) times.pop_front();
}

struct CrashRecovery {
  const PermissionTable& permissions;
  CrashCount count;

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<CrashRecovery*>(data);
    if (self->count.crashed(CrashCount::Clock::now()) == CrashCount::Next::reload) {
      webkit_web_view_reload(view);
      return;
    }
    // The page stands under the wanted address, so a reload of it would load that page:
    // the count, not what is shown, decides what the next crash does.
    const char* uri = webkit_web_view_get_uri(view);
    show_problem_page(view, crash_problem_page(uri ? uri : ""), self->permissions);
  }

  // "Try again" is the crash page's one link (the page runs no script); the user's own
  // reload asks the same.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<CrashRecovery*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->count.gave_up()) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const auto kind = action ? webkit_navigation_action_get_navigation_type(action) : WEBKIT_NAVIGATION_TYPE_OTHER;
    if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_RELOAD) self->count.start_again();
    return FALSE;
  }
};

}  // namespace

CrashCount::Next CrashCount::crashed(Clock::time_point now) {
  crashes_.push_back(now);
  forget_older(crashes_, now);
  forget_older(reloads_, now);
  // Crashes at 0, 10 and 20 s each reload; one at 30 s is the fourth in the window and gives up.
  // start_again() keeps reloads_, so a crash at 40 s, after "Try again", still finds three reloads
  // and shows the page at once.
  if (gave_up_ || static_cast<int>(crashes_.size()) > max_reloads || static_cast<int>(reloads_.size()) >= max_reloads) {
    gave_up_ = true;
    return Next::show_crash_page;
  }
  reloads_.push_back(now);
  return Next::reload;
}

void CrashCount::start_again() {
  crashes_.clear();
  gave_up_ = false;
}

void attach_crash_recovery(WebKitWebView* view, const PermissionTable& permissions) {
  // Attach once per view: a second object under the same key would free this one while its
  // handlers still point to it. The permissions are held by reference and must outlive the view.
  auto* recovery = new CrashRecovery{.permissions = permissions};
  g_object_set_data_full(G_OBJECT(view), recovery_key, recovery,
                         [](gpointer data) { delete static_cast<CrashRecovery*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(CrashRecovery::on_terminated), recovery);
  g_signal_connect(view, "decide-policy", G_CALLBACK(CrashRecovery::on_decide_policy), recovery);
}

}  // namespace quolta::shell
