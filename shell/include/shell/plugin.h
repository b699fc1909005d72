// Plug-ins: what each contributes to the shell (page scripts, a navigation hook, a
// new-window hook, page-bridge commands).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/url.h"
#include "shell/webview.h"

namespace quolta::shell {

class AppHandle;

struct InitScript {
  std::string source;
  bool top_frame_only = true;
};

// Answers true to let the web view proceed, false to cancel the navigation.
using NavigationHook = std::function<bool(const Webview& webview, const common::Url& target)>;

// Offered the user's request to open a link elsewhere (a link clicked with the middle
// button or with Ctrl or Shift held, the context menu's browser item) and a page's
// new-window request for an address no window of the client shows (mail, telephone);
// answers true when it took the address. A page's other new-window requests open a window
// of the client, whose navigations the navigation hooks decide.
using NewWindowHook = std::function<bool(const Webview& webview, const common::Url& target)>;

struct Invocation {
  const AppHandle& app;
  const Webview& webview;
  const nlohmann::json& args;
};

// A page-bridge command. It runs on the UI thread unless `background` is set, in which
// case it runs as a background task and its answer is carried back to the page.
struct Command {
  std::function<common::Result<nlohmann::json>(const Invocation&)> run;
  bool background = false;
};

struct Plugin {
  std::string name;
  std::vector<InitScript> scripts;  // wrapped in a function scope by the shell
  NavigationHook navigation_hook;   // empty: always proceed
  NewWindowHook new_window_hook;    // empty: takes no new-window request
  std::map<std::string, Command> commands;
};

}  // namespace quolta::shell
