// What the shell keeps for the running application. Owned through AppHandle copies; the
// web view registry is read from other threads, everything else is set before the loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/ui_dispatch.h"

namespace quolta::shell {

class WebviewHost;

class AppState {
 public:
  AppConfig config;
  std::vector<Plugin> plugins;  // the program's, then the shell's core plug-ins
  SetupStep setup;
  UiDispatch dispatch;
  std::unique_ptr<Bridge> bridge;
  std::string executable_path;  // APPIMAGE at start-up, else the resolved executable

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
