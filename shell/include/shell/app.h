// The shell platform's entry points: the builder that assembles plug-ins and the setup
// step, and the handle to the running application that tasks copy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "shell/config.h"
#include "shell/plugin.h"
#include "shell/webview.h"

namespace quolta::shell {

class AppState;

// Exit code that marks an exit of the event loop for a restart.
inline constexpr int restart_exit_code = 2147483647;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  const AppConfig& config() const;
  // The web view of the window labelled `label`, while that window exists.
  std::optional<Webview> webview(std::string_view label) const;
  // The AppImage path from APPIMAGE when it was set at start-up, otherwise the running
  // executable as resolved at start-up (every link followed); the operating system's
  // error when it could not be found.
  const common::Result<std::string>& executable_path() const;
  // Asks the event loop to end; the process then exits with status 0.
  void exit(int code) const;
  // Marks the application for restart and asks the loop to exit with restart_exit_code.
  // At the loop's end the program at executable_path() is started again with the same
  // arguments. Does not return: a background thread sleeps until the process ends, and
  // on the UI thread the process ends and restarts at once. Returns only when there is no
  // executable path, so no program to start again: then nothing happens, and the error
  // says why.
  [[nodiscard]] common::Error restart() const;

  const std::shared_ptr<AppState>& state() const { return state_; }

 private:
  std::shared_ptr<AppState> state_;
};

using SetupStep = std::function<void(const AppHandle&)>;

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupStep step);
  // Builds the application, starts the GTK event loop, creates the configured windows,
  // calls the setup step once, and ends the process when the loop ends. Returns only
  // when the application could not be built or run.
  common::Error run(AppConfig config) &&;

 private:
  std::vector<Plugin> plugins_;
  SetupStep setup_;
};

}  // namespace quolta::shell
