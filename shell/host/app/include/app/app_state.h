// What the shell keeps for the running application. Owned through AppHandle copies; the
// web view registry is read from other threads, everything else is set before the loop.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "bridge.h"
#include "desktop/single_instance.h"
#include "app/ui_dispatch.h"
#include "desktop/web_sandbox.h"

namespace quolta::shell {

class WebviewHost;

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  AppConfig config;
  std::vector<Plugin> plugins;  // the program's, then the shell's core plug-ins
  SetupStep setup;
  UiDispatch dispatch;
  std::unique_ptr<Bridge> bridge;
  // APPIMAGE at start-up, else the resolved executable; the error when neither is known.
  common::Result<std::string> executable_path;
  std::unique_ptr<InstanceLock> instance;  // held while this is the instance for its data directory
  // Begun before GTK starts, so its trial run overlaps the start; answered at the first web context.
  std::unique_ptr<WebSandboxCheck> web_sandbox;

  // Web contexts by data directory ("" for the engine's default locations); UI thread only.
  std::map<std::string, WebKitWebContext*> web_contexts;
  // The web context for windows keeping their data in `dir` (none: the engine's default
  // locations), made at the first call for it; an `incognito` window's keeps nothing and
  // is its own. UI thread only.
  WebKitWebContext* web_context(const std::optional<std::filesystem::path>& dir, bool incognito);

  std::atomic<bool> user_interacted{false};
  // The new program's side of a restart on trial; UI thread only.
  int trial_proof_fd = -1;        // where the proof is written, -1 when nobody waits for it
  bool started = false;           // the proof has been given (or would have been)
  std::vector<std::function<void()>> when_started;

  std::atomic<int> exit_code{0};
  std::atomic<bool> restart_requested{false};
  bool loop_running = false;  // UI thread only

  void register_webview(std::shared_ptr<WebviewHost> host);
  void unregister_webview(const std::string& label);
  std::shared_ptr<WebviewHost> find_webview(std::string_view label) const;
  std::vector<std::shared_ptr<WebviewHost>> webviews() const;

 private:
  mutable std::mutex webviews_mutex_;
  std::map<std::string, std::shared_ptr<WebviewHost>, std::less<>> webviews_;
};

}  // namespace quolta::shell
