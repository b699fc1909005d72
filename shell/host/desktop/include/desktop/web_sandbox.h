// Whether the web engine's bubblewrap sandbox can run on this machine, and switching it on
// for a web context when it can, before the context starts its first web process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "common/error.h"
#include "common/unique_fd.h"
#include "desktop/sandbox_mounts.h"

namespace quolta::shell {

// What the engine spawns for a sandboxed web process. Both paths are compiled into the
// engine: it runs the web process and, always, a D-Bus proxy (even without a session bus)
// through bubblewrap, and ends the whole program when either cannot be started, when a
// mount fails or when the proxy ends before it is ready.
struct WebSandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  // What the engine's launcher will mount (engine_sandbox_mounts); the trial mounts the
  // same, so a source bubblewrap cannot look at fails the trial instead of the launch.
  std::vector<SandboxMount> mounts;
  // The session bus address the engine hands its D-Bus proxy.
  std::string session_bus_address = "disabled:";
  // Where the engine makes its D-Bus proxies' sockets (in webkitgtk/ below it).
  std::string runtime_directory = g_get_user_runtime_dir();
  // A trial run that takes longer counts as failed, so a stuck bubblewrap cannot hold up
  // the start.
  std::chrono::milliseconds time_limit{3000};
};

// The tools of this run: the engine's programs, the mounts its launcher will make for this
// process's environment (call after the environment is set up) and `web_data_dir`, and the
// session bus address.
WebSandboxTools sandbox_tools_for_this_run(std::optional<std::string> web_data_dir);

// The check whether web processes can run sandboxed here: both programs can be executed,
// and a trial run of bubblewrap with the namespaces and mounts the engine asks for starts
// the D-Bus proxy in it, which says it is ready within the time limit. On X11 the web
// process, cut off from the network, reaches the display through its socket file only, so
// that file must be there. The trial starts when the check is made, so that it runs while
// the rest of the program starts; its answer is taken when the first web context is made.
class WebSandboxCheck {
 public:
  explicit WebSandboxCheck(WebSandboxTools tools = {});
  ~WebSandboxCheck();  // ends a trial whose answer was never taken
  WebSandboxCheck(const WebSandboxCheck&) = delete;
  WebSandboxCheck& operator=(const WebSandboxCheck&) = delete;

  // Success, or the reason the sandbox cannot run, as one line for the user. The first call
  // waits for the trial (at most until the time limit after the check was made).
  const common::Result<void>& result();
  // True the first time it is called: the reason is written once, however many contexts.
  bool first_report() { return !std::exchange(reported_, true); }

 private:
  WebSandboxTools tools_;
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  common::UniqueFd output_;
  common::UniqueFd errors_;
  std::optional<common::Result<void>> result_;
  bool reported_ = false;
};

// A check made and answered at once.
common::Result<void> check_web_sandbox(const WebSandboxTools& tools = {});

// Switches the sandbox on for `context` when the check allows it; otherwise leaves it off
// and writes "quolta: web content runs without a sandbox: <reason>" on standard error (once
// per check). Without a check begun earlier, one is made now. Call before the context's
// first web process starts.
void enable_web_sandbox_where_possible(WebKitWebContext* context, WebSandboxCheck* check = nullptr);

}  // namespace quolta::shell
