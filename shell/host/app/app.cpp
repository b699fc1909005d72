#include "shell/app.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtk/gtk.h>

#include "app/app_state.h"
#include "automation.h"
#include "profile/cookie_keeper.h"
#include "common/diagnostic.h"
#include "common/spawn.h"
#include "core_plugins.h"
#include "restart_trial.h"
#include "desktop/session_bus.h"
#include "desktop/single_instance.h"
#include "startup_failure.h"
#include "profile/web_data_dir.h"
#include "desktop/web_process_env.h"
#include "window/webview_host.h"
#include "window/window_state.h"

namespace quolta::shell {
namespace {

// APPIMAGE when it is set, otherwise the running executable with every link resolved; the
// operating system's error when that cannot be found (the file was deleted or replaced
// since it was started, or /proc is not there).
common::Result<std::string> startup_executable_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  char resolved[PATH_MAX];
  if (realpath("/proc/self/exe", resolved)) return resolved;
  return common::fail_os(errno);
}

// The current process's arguments without the program name.
std::vector<std::string> current_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

// Starts the program again with the same arguments, environment, working directory and
// standard streams; it is not waited for (this process ends next). A failure to start it
// leaves a line on standard error.
void start_again(const std::string& program) {
  std::vector<std::string> argv = current_arguments();
  argv.insert(argv.begin(), program);
  auto started = common::spawn_program(argv, {.search_path = false});
  if (!started) common::diagnostic("quolta: could not start {} again: {}", program, started.error().message);
}

// Ends the process once the event loop is over: background tasks are not awaited and
// static destructors do not run under their live threads.
[[noreturn]] void finish(const AppState& state) {
  if (state.restart_requested.load() && state.executable_path) {
    // The new program must find the instance free, or it would only present this one.
    if (state.instance) state.instance->release();
    start_again(*state.executable_path);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

gboolean note_interaction(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock()) state->user_interacted.store(true);
  return FALSE;
}

// Keys in the window and clicks in the page count as the user's work there.
void watch_for_interaction(const std::shared_ptr<AppState>& state, WebviewHost& host) {
  const auto watch = [&state](gpointer widget, const char* signal) {
    g_signal_connect_data(widget, signal, G_CALLBACK(note_interaction), new std::weak_ptr<AppState>(state),
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(data); },
                          GConnectFlags{});
  };
  if (host.window()) watch(host.window(), "key-press-event");
  if (host.view()) watch(host.view(), "button-press-event");
}

void create_windows_and_run_setup(const std::shared_ptr<AppState>& state) {
  for (const WindowConfig& window : state->config.windows) {
    if (!window.create) continue;
    auto host = WebviewHost::create(state, window);
    if (!host) {
      common::diagnostic("Failed to setup app: {}", host.error().message);
      std::abort();
    }
    watch_for_interaction(state, **host);
    close_window_with_automation((*host)->view(), (*host)->window());
    note_pages_committed(state, (*host)->window(), (*host)->view());
    state->register_webview(*host);
  }
  if (state->instance) {
    state->instance->serve([weak = std::weak_ptr<AppState>(state)](const std::string& startup_id) {
      if (auto state = weak.lock()) {
        for (const auto& host : state->webviews())
          if (host->window()) present_window(host->window(), startup_id);
      }
    });
  }
  if (state->setup) state->setup(AppHandle(state));
}

}  // namespace

void AppState::register_webview(std::shared_ptr<WebviewHost> host) {
  std::lock_guard lock(webviews_mutex_);
  webviews_[host->label()] = std::move(host);
}

void AppState::unregister_webview(const std::string& label) {
  bool none_left;
  {
    std::lock_guard lock(webviews_mutex_);
    webviews_.erase(label);
    none_left = webviews_.empty();
  }
  // The last window closed: the application exits.
  if (none_left) AppHandle(shared_from_this()).exit(0);
}

std::shared_ptr<WebviewHost> AppState::find_webview(std::string_view label) const {
  std::lock_guard lock(webviews_mutex_);
  const auto found = webviews_.find(label);
  return found == webviews_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<WebviewHost>> AppState::webviews() const {
  std::lock_guard lock(webviews_mutex_);
  std::vector<std::shared_ptr<WebviewHost>> all;
  for (const auto& [label, host] : webviews_) all.push_back(host);
  return all;
}

const AppConfig& AppHandle::config() const { return state_->config; }

std::optional<Webview> AppHandle::webview(std::string_view label) const {
  if (auto host = state_->find_webview(label)) return Webview(std::move(host));
  return std::nullopt;
}

const common::Result<std::string>& AppHandle::executable_path() const { return state_->executable_path; }

void AppHandle::exit(int code) const {
  auto state = state_;
  const auto quit = [state, code] {
    state->exit_code.store(code);
    if (state->loop_running) gtk_main_quit();
  };
  // After the loop has ended there is nothing left to ask.
  (void)state_->dispatch.post(quit);
}

common::Error AppHandle::restart() const {
  // Without a program to start again a restart would only end the client.
  if (!state_->executable_path)
    return {"cannot restart: the program's path is unknown: " + state_->executable_path.error().message};
  state_->restart_requested.store(true);
  // The loop cannot end while its own thread sleeps below: on the UI thread the end of the
  // process, and with it the restart, comes at once.
  if (state_->dispatch.on_ui_thread()) finish(*state_);
  auto state = state_;
  const auto posted = state_->dispatch.post([state] {
    state->exit_code.store(restart_exit_code);
    if (state->loop_running) gtk_main_quit();
  });
  // The loop can no longer be asked to exit: restart from this thread.
  if (!posted) finish(*state_);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

common::Result<void> AppHandle::restart_on_trial(RestartTrial trial) const {
  if (!state_->executable_path)
    return common::fail("cannot restart: the program's path is unknown: " + state_->executable_path.error().message);
  std::vector<std::string> argv = current_arguments();
  argv.insert(argv.begin(), trial.program.empty() ? *state_->executable_path : trial.program);
  state_->restart_requested.store(true);
  auto state = state_;
  auto begin = [state, argv = std::move(argv), trial = std::move(trial)]() mutable {
    begin_restart_trial(state, std::move(argv), std::move(trial));
  };
  if (state_->dispatch.on_ui_thread()) {
    begin();
    return {};
  }
  if (!state_->dispatch.post(std::move(begin))) {
    state_->restart_requested.store(false);
    return common::fail("cannot restart: the event loop has ended");
  }
  return {};
}

bool AppHandle::user_has_interacted() const { return state_->user_interacted.load(); }

std::filesystem::path AppHandle::data_directory() const { return instance_data_directory(state_->config.identifier); }

void AppHandle::when_started(std::function<void()> started) const {
  auto state = state_;
  auto add = [state, started = std::move(started)]() mutable {
    if (state->started) return started();
    state->when_started.push_back(std::move(started));
  };
  if (state_->dispatch.on_ui_thread()) return add();
  (void)state_->dispatch.post(std::move(add));
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

common::Error Builder::run(AppConfig config) && {
  // The program name doubles as the window class and Wayland app id, which desktops match
  // against the desktop entry named after the identifier.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  // A restart on trial hands over a pipe for the proof that this program starts.
  const int trial_proof_fd = take_trial_proof_descriptor();
  prepare_desktop_buses();
  // A later start on the same data directory presents the running instance and ends here.
  std::unique_ptr<InstanceLock> instance = claim_instance_or_exit(config.identifier, config.product_name);
  // Before the sandbox's trial, which mounts what the engine will for this environment.
  if (auto caches = prepare_web_process_environment(config.identifier); !caches)
    common::diagnostic("quolta: the web processes' caches stay in memory: {}", caches.error().message);
  std::optional<std::filesystem::path> data_dir;
  if (auto base = local_data_directory()) data_dir = *base / config.identifier;
  auto web_sandbox = std::make_unique<WebSandboxCheck>(
      sandbox_tools_for_this_run(data_dir ? std::optional(data_dir->string()) : std::nullopt));
  if (!gtk_init_check(nullptr, nullptr)) {
    web_sandbox.reset();
    end_without_display();
  }
  if (data_dir) {
    if (auto prepared = prepare_web_data_directory(*data_dir); !prepared) {
      web_sandbox.reset();
      end_for_unusable_data_directory(config.product_name, *data_dir, prepared.error().message);
    }
  }

  auto state = std::make_shared<AppState>();
  state->config = std::move(config);
  state->plugins = std::move(plugins_);
  for (Plugin& core : core_plugins()) state->plugins.push_back(std::move(core));
  state->setup = std::move(setup_);
  state->executable_path = startup_executable_path();
  state->instance = std::move(instance);
  state->trial_proof_fd = trial_proof_fd;
  state->web_sandbox = std::move(web_sandbox);
  state->bridge = std::make_unique<Bridge>(state->config, state->plugins);

  // Windows are created once the loop runs, then the setup step is called.
  auto* pending = new std::shared_ptr<AppState>(state);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        create_windows_and_run_setup(*static_cast<std::shared_ptr<AppState>*>(data));
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<std::shared_ptr<AppState>*>(data); });

  state->loop_running = true;
  gtk_main();
  state->loop_running = false;
  for (const auto& host : state->webviews()) save_window_state_now(host->window());
  for (const auto& [directory, context] : state->web_contexts) save_kept_cookies_now(context);
  state->dispatch.close();
  finish(*state);
}

}  // namespace quolta::shell
