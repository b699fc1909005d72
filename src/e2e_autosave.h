// Autosave hook for automated end-to-end runs: saves one bookmark through the service's
// API from inside the page and reads the outcome back from the page's URL fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/url.h"
#include "shell/webview.h"

namespace quolta::e2e_autosave {

// Reads QUOLTA_E2E_SAVE_URL (and then the title, origin and stamp); without a save
// address does nothing. Otherwise starts the task that runs the save script after 55 s.
void schedule_autosave_if_configured(const shell::Webview& main);

// The pure parts, separate so that they can be checked without a web view.

struct Request {
  std::string url;
  std::string title;
  std::string origin;
  std::vector<std::string> tags;
};

// The save address with white space removed at both ends; nullopt when unset or blank.
std::optional<std::string> save_url_from(const std::optional<std::string>& raw);
// The title as given; the default title when unset or blank.
std::string title_from(const std::optional<std::string>& raw);
// The origin as given with every trailing "/" removed; the default origin when unset or
// blank. White space around it is kept.
std::string origin_from(const std::optional<std::string>& raw);
// "qa-linux-desktop", then "run-{stamp}" when the stamp is present and not empty.
std::vector<std::string> tags_from(const std::optional<std::string>& stamp);

// The batch call body, as compact JSON text with its members in the service's order.
std::string request_body(const Request& request);
// The script that posts the body to the origin's bookmark API and leaves the outcome in
// the URL fragment.
std::string save_script(const Request& request);

// The report after the "quolta-e2e=" marker in the URL's fragment, if it is there.
std::optional<std::string> reported_outcome(const common::Result<common::Url>& url);

}  // namespace quolta::e2e_autosave
