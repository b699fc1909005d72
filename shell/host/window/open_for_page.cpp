// A page's hand-off to the default browser, admitted by its window's rule.
#include "browsing/browser_handoff.h"
#include "shell/opener.h"
#include "window/webview_host.h"

namespace quolta::shell {

common::Result<bool> open_url_for_page(const Webview& webview, std::string_view target) {
  auto host = webview.host();
  BrowserHandoff* handoff = browser_handoff_of(host ? host->window() : nullptr);
  if (handoff && !handoff->admit()) return false;
  if (auto opened = open_url(target); !opened) return std::unexpected(opened.error());
  return true;
}

}  // namespace quolta::shell
