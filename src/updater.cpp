#include "updater.h"

#include <malloc.h>

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "common/env.h"
#include "common/semver.h"
#include "common/url.h"
#include "shell/dialog.h"
#include "shell/progress_notice.h"
#include "shell/tasks.h"
#include "update/checker.h"
#include "update/install.h"
#include "update/package_format.h"
#include "update/settings.h"
#include "update/verify.h"
#include "updater_log.h"
#include "common/i18n.h"

namespace quolta::updater {
namespace {

constexpr auto first_check_delay = std::chrono::seconds(5);
constexpr auto check_interval = std::chrono::seconds(43200);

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

[[nodiscard]] common::Result<void> download_verify_install(const update::UpdateRecord& record,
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
  if (auto verified = update::verify_package(record, *package); !verified) return verified;
  return update::install_package(*package, record.executable_path, update::current_package_format());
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

  if (!startup && !context.ask(record.version)) return log("user chose Later");
  const InstallProgress progress =
      !startup && context.show_progress ? context.show_progress(record.version) : InstallProgress{};

  if (auto installed = download_verify_install(record, progress); !installed) {
    if (progress.failed) progress.failed(installed.error().message);
    return log("install failed: " + installed.error().message);
  }
  log(fmt::format("installed {}; restarting", record.version));
  context.restart();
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
                app, "main", fmt::format("Downloading Quolta {}…", version));
            return InstallProgress{
                .downloaded = [notice](std::uint64_t received,
                                       std::optional<std::uint64_t> total) { notice->progress(received, total); },
                .installing = [notice, version] { notice->stage(fmt::format("Installing Quolta {}…", version)); },
                .failed = [notice](const std::string& reason) {
                  notice->fail("The update could not be installed: " + reason);
                }};
          },
  };
  check(context, startup);
}

void spawn(const shell::AppHandle& app) {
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
