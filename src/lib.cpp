/*
 * Starts the program: translations, then the configuration, then the plug-ins and the event loop.
 * The configuration is handed back from a helper thread that is joined before anything else
 * proceeds. Once the shell is up, setup starts the environment-driven hooks on the main web view
 * and the updater. Start-up failures end in fatal, which prints one line and aborts.
 */
#include "lib.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/diagnostic.h"
#include "common/env.h"
#include "common/i18n.h"
#include "common/semver.h"
#include "common/url.h"
#include "config/app_config.h"
#include "e2e_autosave.h"
#include "e2e_session.h"
#include "navigation.h"
#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/opener.h"
#include "updater.h"

namespace quolta {
namespace {

constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  common::diagnostic_line(message);
  std::abort();
}

// Shared between the two threads without a lock: the builder thread alone writes config and
// failure, and the starting thread reads them after the join. An empty config means that failure
// holds the reason.
struct ConfigJob {
  std::string_view updater_pubkey;
  std::optional<shell::AppConfig> config;
  std::string failure;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  shell::AppConfig config = config::build_app_config(job->updater_pubkey);
  // Parsed just to reject a malformed version at start-up; the configuration keeps its text as it
  // was.
  if (auto version = common::Version::parse(config.version); !version) {
    job->failure = version.error().message;
    return nullptr;
  }
  job->config = std::move(config);
  return nullptr;
}

// Builds the configuration on a thread of its own with a fixed 8 MiB stack.
shell::AppConfig build_config_on_its_thread(std::string_view updater_pubkey) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return the error number instead of setting errno, so the returned value is
  // what gets turned into text.
  if (int error = pthread_attr_setstacksize(&attributes, config_thread_stack); error != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + common::os_error_text(error));
  ConfigJob job{.updater_pubkey = updater_pubkey};
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes, build_config, &job); error != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + common::os_error_text(error));
  pthread_attr_destroy(&attributes);
  pthread_setname_np(thread, "quolta-config");
  // The job lives on this function's stack, so the thread must have ended before the function
  // reads it or returns.
  pthread_join(thread, nullptr);
  if (!job.config) fatal(job.failure);
  return std::move(*job.config);
}

// QUOLTA_START_URL, parsed whole as an absolute URL; anything else is passed over.
void apply_start_url_override(const shell::Webview& main) {
  const auto value = common::env_var("QUOLTA_START_URL");
  if (!value) return;
  if (auto url = common::Url::parse(*value)) (void)main.navigate(*url);
}

void setup(const shell::AppHandle& app, const std::optional<update::StagedPaths>& staged) {
  // Without a main web view the three hooks are skipped, yet the updater still starts. With a
  // token set, the sign-in check navigates to its own target 3 s later, replacing the start
  // address applied here.
  if (auto main = app.webview("main")) {
    e2e_session::apply_auth_session_cookie(*main);
    e2e_autosave::schedule_autosave_if_configured(*main);
    apply_start_url_override(*main);
  }
  updater::spawn(app, staged);
}

}  // namespace

void run(std::string_view updater_pubkey) {
  common::init_translations();
  shell::AppConfig config = build_config_on_its_thread(updater_pubkey);
  shell::Builder builder;
  // take_staged_program runs while this chain is being built, before the event loop, and clears
  // its environment variables as it reads them.
  builder.plugin(shell::opener_plugin())
      .plugin(navigation::init())
      .plugin(shell::dialog_plugin())
      .plugin(updater::plugin())
      .setup([staged = updater::take_staged_program()](const shell::AppHandle& app) { setup(app, staged); });
  const common::Error error = std::move(builder).run(std::move(config));
  fatal("error while running the application: " + error.message);
}

}  // namespace quolta
