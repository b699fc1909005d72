#include "page_features.h"

#include "browsing/browser_handoff.h"
#include "browsing/browsing.h"
#include "browsing/permission_requests.h"
#include "downloads/downloads.h"
#include "failures/crash_recovery.h"
#include "failures/load_failure.h"

namespace quolta::shell {
namespace {

// One line a feature. Order matters where features share a signal: crash recovery sees
// the view's navigation decisions before the window's own handler, and the keys and
// buttons the window's shortcuts take reach no later feature.
constexpr PageFeature page_features[] = {
    attach_browsing,
    [](PageSite& site) { attach_downloads(site); },
    attach_load_failure,
    [](PageSite& site) { attach_crash_recovery(site.view(), site.config().permissions); },
    attach_permission_requests,
    // The windows a page opens hand off under their main window's rule.
    [](PageSite& site) {
      if (site.main_view()) attach_browser_handoff(site.window(), site.view(), site.notices());
    },
};

}  // namespace

void attach_page_features(PageSite& site) {
  for (PageFeature attach : page_features) attach(site);
}

}  // namespace quolta::shell
