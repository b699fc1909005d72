#include "updater.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/env.h"
#include "common/semver.h"
#include "common/url.h"
#include "config/constants.h"
#include "shell/dialog.h"
#include "shell/progress_notice.h"
#include "shell/tasks.h"
#include "update/checker.h"
#include "update/install.h"
#include "update/package_format.h"
#include "update/settings.h"
#include "update/trial.h"
#include "update/verify.h"
#include "updater_log.h"
#include "common/i18n.h"

namespace quolta::updater {
namespace {

constexpr auto first_check_delay = std::chrono::seconds(5);
constexpr auto check_interval = std::chrono::seconds(43200);
// Hand the staged program and its target to the new program, which renames itself over the
// target once it has proved that it starts (in case this process is gone by then).
constexpr const char* staged_program_variable = "QUOLTA_UPDATE_STAGED";
constexpr const char* staged_target_variable = "QUOLTA_UPDATE_TARGET";

// The current version in normalised semantic-version text.
std::string normalised(const std::string& version) {
  const auto parsed = common::Version::parse(common::strip_leading_v(version));
  return parsed ? parsed->to_string() : version;
}

// QUOLTA_UPDATE_ENDPOINT, when it is an absolute URL, replaces the configured feed.
std::optional<std::vector<std::string>> test_feed() {
  const auto value = common::env_var("QUOLTA_UPDATE_ENDPOINT");
  if (!value) return std::nullopt;
  const auto url = common::Url::parse(*value);
  if (!url) return std::nullopt;
  log("using test feed " + url->hostname());
  return std::vector<std::string>{url->href()};
}

[[nodiscard]] common::Result<update::Checker> build_checker(const CheckContext& context, const std::string& current) {
  auto replacement = test_feed();
  auto settings = update::UpdaterSettings::from_json(context.settings);
  if (!settings) return std::unexpected(settings.error());
  auto version = common::Version::parse(current);
  if (!version) return std::unexpected(version.error());
  auto checker = update::Checker::build(*settings, *version, context.executable_path.value_or(""),
                                        std::move(replacement));
  // Without an installation target nothing could be installed: the check ends here rather
  // than after downloading and verifying a package, once the endpoints have been judged.
  if (checker && !context.executable_path) return std::unexpected(context.executable_path.error());
  return checker;
}

[[nodiscard]] common::Result<std::vector<std::uint8_t>> download_and_verify(const update::UpdateRecord& record,
                                                                           const InstallProgress& progress) {
  std::uint64_t received = 0;
  auto package = update::download(
      record,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        if (progress.downloaded) progress.downloaded(received, total);
      },
      [] {});
  if (!package) return std::unexpected(package.error());
  if (progress.installing) progress.installing();
  if (auto verified = update::verify_package(record, *package); !verified) return std::unexpected(verified.error());
  return package;
}

bool installs_through_package_manager(update::PackageFormat format) {
  return format == update::PackageFormat::deb || format == update::PackageFormat::rpm;
}

// Renames the proved program over its target (the other process may have done so already).
void put_in_place(const std::filesystem::path& program, const std::filesystem::path& target) {
  if (auto committed = update::commit_staged_program(program, target); !committed)
    log("could not put the new program in place: " + committed.error().message);
}

// The restart into the staged program: on proof it replaces the previous one; on failure it
// goes, the previous one stays, the version is remembered and the window says so.
shell::RestartTrial trial_for(const std::shared_ptr<update::StagedProgram>& staged,
                              const std::filesystem::path& data_directory, const std::string& current,
                              const std::string& version) {
  return shell::RestartTrial{
      .limit = config::update_proof_limit,
      .program = staged->program.string(),
      .environment = {{staged_program_variable, staged->program.string()},
                      {staged_target_variable, staged->target.string()}},
      .proved = [staged] { put_in_place(staged->program, staged->target); },
      .failed = [staged, data_directory, current, version](const std::string& why) -> std::string {
        log(fmt::format("update to {} did not start: {}", version, why));
        if (!data_directory.empty()) {
          if (auto remembered = update::remember_failed_version(data_directory, version); !remembered)
            log("could not remember the failed version: " + remembered.error().message);
        }
        ::unlink(staged->program.c_str());
        log(fmt::format("{} stays installed", current));
        return common::translated("The update to {0} {1} could not start; {0} {2} is still installed.",
                                  config::product_name, version, current);
      },
  };
}

}  // namespace

shell::Plugin plugin() { return shell::Plugin{.name = "updater"}; }

namespace {

void check_once(const CheckContext& context, bool startup) {
  const std::string current = normalised(context.current_version);
  auto checker = build_checker(context, current);
  if (!checker) return log("unavailable: " + checker.error().message);

  auto found = checker->check();
  if (!found) return log("check failed: " + found.error().message);
  if (!*found) return log(fmt::format("up to date ({})", current));
  const update::UpdateRecord& record = **found;
  log(fmt::format("update {} -> {}", current, record.version));

  // A version that could not start here is not offered again; a different one replaces it.
  if (!context.data_directory.empty()) {
    if (const auto failed = update::failed_version(context.data_directory); failed && normalised(*failed) == record.version)
      return log(fmt::format("not installing {}: it could not start before", record.version));
    update::forget_failed_version(context.data_directory);
  }

  if (!startup && !context.ask(record.version)) return log("user chose Later");
  const InstallProgress progress =
      !startup && context.show_progress ? context.show_progress(record.version) : InstallProgress{};

  auto fail = [&](const std::string& reason) {
    if (progress.failed) progress.failed(reason);
    log("install failed: " + reason);
  };
  auto package = download_and_verify(record, progress);
  if (!package) return fail(package.error().message);
  // The start-up check restarts on its own only under a window nobody has worked in yet: the
  // download may have taken minutes, and a restart would lose what is being typed.
  if (startup && context.user_interacted && context.user_interacted() && !context.ask(record.version))
    return log("user chose Later");

  const update::PackageFormat format = update::current_package_format();
  if (installs_through_package_manager(format) || !context.restart_on_trial) {
    if (auto installed = update::install_package(*package, record.executable_path, format); !installed)
      return fail(installed.error().message);
    log(fmt::format("installed {}; restarting", record.version));
    return context.restart();
  }

  auto staged = update::stage_program(*package, record.executable_path);
  if (!staged) return fail(staged.error().message);
  log(fmt::format("installed {}; restarting", record.version));
  const auto held = std::make_shared<update::StagedProgram>(std::move(*staged));
  // When the restart cannot begin, the staged program goes with the last reference to it.
  if (auto restarting = context.restart_on_trial(trial_for(held, context.data_directory, current, record.version));
      !restarting)
    log("restart failed: " + restarting.error().message);
}

}  // namespace

void check(const CheckContext& context, bool startup) {
  // Nothing a check meets may end the program: what escapes becomes a failed check.
  try {
    check_once(context, startup);
  } catch (const std::exception& error) {
    log(std::string("check failed: ") + error.what());
  } catch (...) {
    log("check failed: unexpected error");
  }
  // The check's buffers (the TLS stack's certificate store, a package) were freed on this
  // thread's heap; hand the pages back rather than keep them resident until the next check.
  ::malloc_trim(0);
}

void check(const shell::AppHandle& app, bool startup) {
  const auto settings = app.config().plugins.find("updater");
  CheckContext context{
      .settings = settings == app.config().plugins.end() ? nlohmann::json::object() : *settings,
      .current_version = app.config().version,
      .executable_path = app.executable_path(),
      .ask =
          [app](const std::string& version) {
            return shell::blocking_show(
                app, shell::MessageDialog{
                         .title = _("Update available"),
                         .message = common::translated("Quolta {} is available. Restart now to update?", version),
                         .buttons = shell::ButtonsOkCancelCustom{_("Restart now"), _("Later")}});
          },
      // A checker is only built with an executable path, so a restart has a program to start.
      .restart = [app] { log("restart failed: " + app.restart().message); },
      .show_progress =
          [app](const std::string& version) {
            auto notice = std::make_shared<shell::ProgressNotice>(
                app, "main", common::translated("Downloading Quolta {}…", version));
            return InstallProgress{
                .downloaded = [notice](std::uint64_t received,
                                       std::optional<std::uint64_t> total) { notice->progress(received, total); },
                .installing = [notice, version] { notice->stage(common::translated("Installing Quolta {}…", version)); },
                .failed = [notice](const std::string& reason) {
                  notice->fail(common::translated("The update could not be installed: {}", reason));
                }};
          },
      .restart_on_trial = [app](shell::RestartTrial trial) { return app.restart_on_trial(std::move(trial)); },
      .user_interacted = [app] { return app.user_has_interacted(); },
      .data_directory = app.data_directory(),
  };
  check(context, startup);
}

std::optional<update::StagedPaths> take_staged_program() {
  const char* program = std::getenv(staged_program_variable);
  const char* target = std::getenv(staged_target_variable);
  auto staged = program && target ? update::staged_paths(program, target) : std::nullopt;
  ::unsetenv(staged_program_variable);
  ::unsetenv(staged_target_variable);
  // The AppImage runtime names the staged file; once proved this program lives at the target,
  // which is what later updates replace and restarts start.
  if (staged) ::setenv("APPIMAGE", staged->target.c_str(), 1);
  return staged;
}

void spawn(const shell::AppHandle& app, std::optional<update::StagedPaths> staged) {
  auto start_task = [app] {
    shell::spawn_task([app] {
      const shell::TaskClock clock;
      // What a kill during an earlier installation left behind.
      if (const auto& target = app.executable_path()) update::remove_abandoned_staging_dirs(*target);
      clock.sleep_until(first_check_delay);
      check(app, true);
      for (;;) {
        std::this_thread::sleep_for(check_interval);
        check(app, false);
      }
    });
  };
  if (!staged) return start_task();
  // The previous process does the same on the proof; whichever comes second finds it done.
  app.when_started([staged = *staged, start_task] {
    put_in_place(staged.program, staged.target);
    start_task();
  });
}

}  // namespace quolta::updater
