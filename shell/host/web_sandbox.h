// Whether the web engine's bubblewrap sandbox can run on this machine, and switching it on
// for a web context when it can, before the context starts its first web process.
#pragma once

#include <chrono>
#include <string>

#include <webkit2/webkit2.h>

#include "common/error.h"

namespace quolta::shell {

// What the engine spawns for a sandboxed web process. Both paths are compiled into the
// engine: it runs the web process and, always, a D-Bus proxy (even without a session bus)
// through bubblewrap, and ends the whole program when either cannot be started.
struct WebSandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  // A trial run that takes longer counts as failed, so a stuck bubblewrap cannot hold up
  // the start.
  std::chrono::milliseconds time_limit{3000};
};

// Succeeds when web processes can run sandboxed here: both programs can be executed and a
// trial run of bubblewrap with the namespaces and mounts the engine asks for succeeds within
// the time limit. Otherwise fails with the reason, as one line for the user.
common::Result<void> check_web_sandbox(const WebSandboxTools& tools = {});

// Switches the sandbox on for `context` when check_web_sandbox allows it; otherwise leaves
// it off and writes "quolta: web content runs without a sandbox: <reason>" on standard
// error. Call before the context's first web process starts.
void enable_web_sandbox_where_possible(WebKitWebContext* context);

}  // namespace quolta::shell
