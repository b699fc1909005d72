/*
 * Turns progress reported on the calling thread into changes of one notice in one window. Each
 * public call packs its values into a closure and posts it to the UI thread. There the Shown
 * record, shared by the object, the queued closures and a pending timer, holds the notice's id and
 * latest content. Progress reports are thinned to one per interval, the newest winning, while a
 * new stage or a failure is shown at once.
 */
#include "shell/progress_notice.h"

#include <glib.h>

#include "app/app_state.h"
#include "page/page_site.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

constexpr auto progress_interval = std::chrono::milliseconds(250);

std::string size_text(std::uint64_t bytes) {
  g_autofree gchar* text = g_format_size(bytes);
  return text;
}

}  // namespace

struct ProgressNotice::Shown {
  std::weak_ptr<AppState> app;
  std::string window_label;
  NoticeId id = 0;  // 0: not shown
  // The latest progress, shown at most every progress_interval.
  std::string text;
  NoticeProgress progress;
  std::chrono::steady_clock::time_point shown_at{};
  guint timer = 0;

  // Looks the window up by label on each call, since it may have gone since the last one; on null
  // the callers skip the change.
  Notices* notices() const {
    auto state = app.lock();
    auto host = state ? state->find_webview(window_label) : nullptr;
    GtkWindow* window = host ? host->window() : nullptr;
    return notices_of(window);
  }

  void show_latest(Notices& notices) {
    shown_at = std::chrono::steady_clock::now();
    if (id) notices.show_progress(id, text, progress);
  }

  // Shows the latest progress now, or once the interval since the last has passed.
  static void progress_changed(const std::shared_ptr<Shown>& shown, Notices& notices) {
    // The pending timer reads text and progress when it fires, so it will show this report too.
    if (shown->timer) return;
    const auto since = std::chrono::steady_clock::now() - shown->shown_at;
    if (since >= progress_interval) return shown->show_latest(notices);
    // Rounded up so the timer does not fire early: 100.4 ms after the last showing, 149.6 ms
    // remain and the wait is 150.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(progress_interval - since);
    shown->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
          auto& shown = *static_cast<std::shared_ptr<Shown>*>(data);
          // The source ends with this call; a stale id here would hold back every later progress
          // report.
          shown->timer = 0;
          if (Notices* notices = shown->notices()) shown->show_latest(*notices);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Shown>(shown), [](gpointer data) { delete static_cast<std::shared_ptr<Shown>*>(data); });
  }

  // Runs `change` on the window's notices on the UI thread; dropped when they have gone.
  static void post(const AppHandle& app, const std::shared_ptr<Shown>& shown,
                   std::function<void(Shown&, Notices&)> change) {
    (void)app.state()->dispatch.post([shown, change = std::move(change)] {
      if (Notices* notices = shown->notices()) change(*shown, *notices);
    });
  }
};

ProgressNotice::ProgressNotice(AppHandle app, std::string window_label, std::string text)
    : app_(std::move(app)),
      shown_(std::make_shared<Shown>(Shown{.app = app_.state(), .window_label = std::move(window_label)})),
      text_(std::move(text)) {
  Shown::post(app_, shown_, [text = text_](Shown& shown, Notices& notices) {
    shown.id = notices.add(GTK_MESSAGE_INFO, text);
    notices.show_progress(shown.id, text, {.fraction = std::nullopt});
  });
}

ProgressNotice::~ProgressNotice() {
  // The closure has its own hold on Shown, so it can run after this object is gone.
  Shown::post(app_, shown_, [](Shown& shown, Notices& notices) {
    if (shown.timer) g_source_remove(shown.timer);
    shown.timer = 0;
    if (shown.id) notices.close(shown.id);
    shown.id = 0;
  });
}

void ProgressNotice::progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  std::string text = text_ + " " + size_text(done);
  std::optional<double> fraction;
  // A missing or zero total leaves the fraction empty, so nothing is divided by zero; 512 of 2048
  // gives 0.25.
  if (total && *total > 0) {
    text += " of " + size_text(*total);
    fraction = static_cast<double>(done) / static_cast<double>(*total);
  }
  const std::shared_ptr<Shown> shown = shown_;
  (void)app_.state()->dispatch.post([shown, text = std::move(text), fraction] {
    shown->text = text;
    shown->progress = {.fraction = fraction};
    if (Notices* notices = shown->notices()) Shown::progress_changed(shown, *notices);
  });
}

void ProgressNotice::stage(std::string text) {
  text_ = std::move(text);
  Shown::post(app_, shown_, [text = text_](Shown& shown, Notices& notices) {
    if (shown.timer) g_source_remove(shown.timer);
    shown.timer = 0;
    shown.text = text;
    shown.progress = {.fraction = std::nullopt};
    // This also restarts the interval: a progress report 100 ms later waits another 150 ms.
    shown.show_latest(notices);
  });
}

}  // namespace quolta::shell

namespace quolta::shell {

// Once the id is 0, later progress changes nothing on screen and the destructor leaves the error
// notice standing.
void ProgressNotice::fail(std::string text) {
  Shown::post(app_, shown_, [text = std::move(text)](Shown& shown, Notices& notices) {
    if (shown.timer) g_source_remove(shown.timer);
    shown.timer = 0;
    if (shown.id) notices.update(shown.id, GTK_MESSAGE_ERROR, text);
    shown.id = 0;  // no longer this object's to close
  });
}

}  // namespace quolta::shell
