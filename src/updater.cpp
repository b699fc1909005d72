#include "updater.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <exception>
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
// Hands the kept previous program's path to the new program, which removes it once it has
// proved that it starts (in case this process is gone by then).
constexpr const char* kept_program_variable = "QUOLTA_UPDATE_KEPT";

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

// What the restart does with the new program's outcome: on proof the kept program goes; on
// failure it is put back, the version remembered, and the window says so.
shell::RestartTrial trial_for(const update::KeptProgram& kept, const std::filesystem::path& data_directory,
                              const std::string& current, const std::string& version) {
  return shell::RestartTrial{
      .limit = config::update_proof_limit,
      .environment = {{kept_program_variable, kept.kept.string()}},
      .proved = [kept] { update::discard_previous(kept.kept); },
      .failed = [kept, data_directory, current, version](const std::string& why) -> std::string {
        log(fmt::format("update to {} did not start: {}", version, why));
        if (!data_directory.empty()) {
          if (auto remembered = update::remember_failed_version(data_directory, version); !remembered)
            log("could not remember the failed version: " + remembered.error().message);
        }
        if (auto restored = update::restore_previous(kept); !restored) {
          log(fmt::format("could not put {} back: {}; it is kept at {}", current, restored.error().message,
                          kept.kept.string()));
          return common::translated(
              "The update to {0} {1} could not start, and {0} {2} could not be put back; it is kept at {3}.",
              config::product_name, version, current, kept.kept.string());
        }
        log(fmt::format("restored {}", current));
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

  auto kept = update::install_keeping_previous(*package, record.executable_path);
  if (!kept) return fail(kept.error().message);
  log(fmt::format("installed {}; restarting", record.version));
  if (auto restarting = context.restart_on_trial(trial_for(*kept, context.data_directory, current, record.version));
      !restarting) {
    log("restart failed: " + restarting.error().message);
    if (auto restored = update::restore_previous(*kept); !restored)
      log(fmt::format("could not put {} back: {}; it is kept at {}", current, restored.error().message,
                      kept->kept.string()));
  }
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

std::optional<std::filesystem::path> take_kept_program() {
  const char* value = std::getenv(kept_program_variable);
  if (!value) return std::nullopt;
  auto kept = update::kept_program_path(value);
  ::unsetenv(kept_program_variable);
  return kept;
}

void spawn(const shell::AppHandle& app, std::optional<std::filesystem::path> kept_program) {
  // The previous process removes the kept program when the proof reaches it; this covers a
  // previous process that is gone by then.
  if (kept_program) app.when_started([kept = *kept_program] { update::discard_previous(kept); });
  shell::spawn_task([app] {
    const shell::TaskClock clock;
    clock.sleep_until(first_check_delay);
    check(app, true);
    for (;;) {
      std::this_thread::sleep_for(check_interval);
      check(app, false);
    }
  });
}

}  // namespace quolta::updater
