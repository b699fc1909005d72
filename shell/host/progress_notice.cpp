/*
 * Shows the progress of a long job as a notice in a window, while the job itself may run on
 * another thread. Each method posts a closure to the UI thread, which looks up the window's
 * notices and changes them there. The notice's id lives in a shared block that the closures hold,
 * so one still queued when the object is destroyed has valid data.
 */
#include "shell/progress_notice.h"

#include <glib.h>

#include "app_state.h"
#include "browsing.h"
#include "webview_host.h"

namespace quolta::shell {
namespace {

constexpr auto progress_interval = std::chrono::milliseconds(250);

std::string size_text(std::uint64_t bytes) {
  g_autofree gchar* text = g_format_size(bytes);
  return text;
}

}  // namespace

struct ProgressNotice::Shown {
  std::string window_label;
  // Read and written inside posted closures only, so it needs no lock.
  NoticeId id = 0;  // 0: not shown

  // Looked up afresh for each change and not stored, since the window may close in between.
  Notices* notices(AppState& app) const {
    auto host = app.find_webview(window_label);
    GtkWindow* window = host ? host->window() : nullptr;
    Browsing* browsing = window ? browsing_of(window) : nullptr;
    return browsing ? &browsing->notices() : nullptr;
  }

  // Runs `change` on the window's notices on the UI thread; dropped when they have gone.
  static void post(const AppHandle& app, const std::shared_ptr<Shown>& shown,
                   std::function<void(Shown&, Notices&)> change) {
    // A queued change must not keep the application state alive, hence the weak pointer.
    const std::weak_ptr<AppState> weak_app = app.state();
    (void)app.state()->dispatch.post([weak_app, shown, change = std::move(change)] {
      auto state = weak_app.lock();
      Notices* notices = state ? shown->notices(*state) : nullptr;
      if (notices) change(*shown, *notices);
    });
  }
};

ProgressNotice::ProgressNotice(AppHandle app, std::string window_label, std::string text)
    : app_(std::move(app)), shown_(std::make_shared<Shown>(Shown{.window_label = std::move(window_label)})),
      text_(std::move(text)) {
  Shown::post(app_, shown_, [text = text_](Shown& shown, Notices& notices) {
    shown.id = notices.add(GTK_MESSAGE_INFO, text);
    notices.show_progress(shown.id, text, {.fraction = std::nullopt});
  });
}

ProgressNotice::~ProgressNotice() {
  Shown::post(app_, shown_, [](Shown& shown, Notices& notices) {
    if (shown.id) notices.close(shown.id);
    shown.id = 0;
  });
}

void ProgressNotice::progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  const auto now = std::chrono::steady_clock::now();
  // Updates that come too soon are dropped, not deferred: after one at 0 ms, a call at 100 ms does
  // nothing and one at 300 ms is shown.
  if (now - last_progress_ < progress_interval) return;
  last_progress_ = now;
  std::string text = text_ + " " + size_text(done);
  std::optional<double> fraction;
  // Without a total, or with a total of zero, there is no fraction, which also avoids dividing by
  // zero. 512 of 2048 bytes gives 0.25.
  if (total && *total > 0) {
    text += " of " + size_text(*total);
    fraction = static_cast<double>(done) / static_cast<double>(*total);
  }
  Shown::post(app_, shown_, [text, fraction](Shown& shown, Notices& notices) {
    if (shown.id) notices.show_progress(shown.id, text, {.fraction = fraction});
  });
}

void ProgressNotice::stage(std::string text) {
  // Later progress lines are built on the new text. The closure takes a copy, so the UI thread
  // does not touch this member.
  text_ = std::move(text);
  Shown::post(app_, shown_, [text = text_](Shown& shown, Notices& notices) {
    if (shown.id) notices.show_progress(shown.id, text, {.fraction = std::nullopt});
  });
}

}  // namespace quolta::shell

namespace quolta::shell {

void ProgressNotice::fail(std::string text) {
  // The notice turns into an error and outlives this object: with the id cleared, the destructor's
  // closure finds nothing to close.
  Shown::post(app_, shown_, [text = std::move(text)](Shown& shown, Notices& notices) {
    if (shown.id) notices.update(shown.id, GTK_MESSAGE_ERROR, text);
    shown.id = 0;  // no longer this object's to close
  });
}

}  // namespace quolta::shell
