// The update driver: one background task that checks the feed 5 s after start without
// asking (unless the user has already typed or clicked in the window), then every 12 hours
// after asking the user, and installs and restarts. An AppImage restarts on trial: the new
// program runs from its staging directory and replaces the previous one only once it has shown
// its window; when it does not, the previous one stays and the failed version is remembered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

#include "shell/app.h"
#include "shell/plugin.h"
#include "update/trial.h"

namespace quolta::updater {

// The "updater" plug-in: it contributes no scripts, hooks or page commands; its settings
// are the configuration's "updater" object, read at every check.
shell::Plugin plugin();

// Starts the update task and returns at once. `staged` is what take_staged_program() found:
// this program is renamed over its target once it has proved that it starts, and the task
// starts then.
void spawn(const shell::AppHandle& app, std::optional<update::StagedPaths> staged = std::nullopt);

// The staged program this process runs as and the target it replaces, as a restart on trial
// handed them over (QUOLTA_UPDATE_STAGED, QUOLTA_UPDATE_TARGET), when they name such a pair; the
// variables are removed and APPIMAGE names the target, where this program will be. Called
// before any other thread runs.
std::optional<update::StagedPaths> take_staged_program();

// Runs one check to its end; everything it has to say goes to the updater log.
void check(const shell::AppHandle& app, bool startup);

// What shows an update the user accepted at work, from its download until the restart.
struct InstallProgress {
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> downloaded;
  std::function<void()> installing;
  std::function<void(const std::string& reason)> failed;
};

// What one check needs from the running application.
struct CheckContext {
  nlohmann::json settings;       // the updater plug-in's settings
  std::string current_version;   // the application's version text
  common::Result<std::string> executable_path;  // the installation target, if it could be found
  // Asks whether to install `version` now; true only for "Restart now".
  std::function<bool(const std::string& version)> ask;
  std::function<void()> restart;
  // Starts showing the progress of installing `version` after the user chose "Restart
  // now"; empty: nothing shows.
  std::function<InstallProgress(const std::string& version)> show_progress;
  // Restarts into a staged AppImage on trial; when empty the package replaces the program at
  // once and `restart` is used.
  std::function<common::Result<void>(shell::RestartTrial)> restart_on_trial;
  // Whether the user has typed or clicked in the window since it opened; empty: no.
  std::function<bool()> user_interacted;
  // Where the version that could not start is remembered; empty: nowhere.
  std::filesystem::path data_directory;
};

void check(const CheckContext& context, bool startup);

}  // namespace quolta::updater
