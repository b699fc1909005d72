// The shell platform's entry points: the builder that assembles plug-ins and the setup
// step, and the handle to the running application that tasks copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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

// A restart that keeps this process until the new program proves that it starts: its window
// shown and its first page load committed (or its problem page shown). Until then the new
// program ends with this process.
struct RestartTrial {
  std::chrono::seconds limit;  // for the proof
  // The program to start with this process's arguments; empty: executable_path().
  std::string program;
  // Extra environment entries for the new program.
  std::map<std::string, std::string> environment;
  // Called on the UI thread once the proof has come; this process then ends.
  std::function<void()> proved;
  // Called on the UI thread when the new program exited, died or gave no proof in time,
  // with why ("exit status 127", "killed by signal 11", "no window after 60 s"); returns the
  // notice the window shows when it comes back.
  std::function<std::string(const std::string& why)> failed;
};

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
  // Restarts as restart() does, but this process stays, its windows hidden, until the new
  // program has proved that it starts; without the proof the new program is ended (if it
  // still runs), `trial.failed` is called and the windows come back with its notice. The one
  // instance passes to the new program and back. Returns at once; the error says why the
  // trial could not begin (no program path).
  [[nodiscard]] common::Result<void> restart_on_trial(RestartTrial trial) const;
  // Whether the user has typed or clicked in a window since it opened.
  bool user_has_interacted() const;
  // The data directory this instance is for; empty when there is no local data directory.
  std::filesystem::path data_directory() const;
  // Calls `started` on the UI thread once this program has proved that it starts (at once
  // when it already has).
  void when_started(std::function<void()> started) const;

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
