// The client's own page for when a page cannot be shown (it could not be loaded, or it
// keeps crashing): what happened in plain words, the address, and a way to try again.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/config.h"

namespace quolta::shell {

struct ProblemPage {
  std::string title;    // the heading, e.g. "Can't connect to app.quolta.app"
  std::string message;  // what happened and what the client does about it
  std::string address;  // the page the user wanted
  std::string detail;   // the engine's own words, small; may be empty
  bool offer_retry = true;  // a "Try again" button that loads the address again
};

// The page as a self-contained HTML document; every text in it is escaped, and its own
// content security policy allows no script, form or outside resource.
std::string problem_page_html(const ProblemPage& page);

// The address the page is shown under. It stays that of the page the user wanted, so that
// reloading and the history keep working, unless the bridge's permission table grants
// that origin commands: the client's own page must never get any.
std::string problem_page_address(const std::string& wanted, const PermissionTable& permissions);

// Shows `page` in `view` in place of the page it was about to show.
void show_problem_page(WebKitWebView* view, const ProblemPage& page, const PermissionTable& permissions);

}  // namespace quolta::shell
