#include "restart_trial.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib-unix.h>

#include "app/app_state.h"
#include "page/page_site.h"
#include "common/diagnostic.h"
#include "common/spawn.h"
#include "desktop/single_instance.h"
#include "window/webview_host.h"
#include "window/window_state.h"

namespace quolta::shell {
namespace {

// The descriptor numbers the new program receives the proof pipe and the instance socket at.
constexpr int proof_target_fd = 3;
constexpr int instance_target_fd = 4;

struct Trial {
  std::shared_ptr<AppState> state;
  RestartTrial spec;
  GPid pid = 0;
  int proof_fd = -1;  // the pipe's reading end
  std::string received;
  std::string why;  // set when the time ran out
  guint proof_source = 0;
  guint timeout_source = 0;
};

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "ended with wait status " + std::to_string(status);
}

// Reads what has arrived; true when the proof is among it.
bool read_proof(Trial& trial) {
  char buffer[64];
  while (trial.proof_fd >= 0 && trial.received.size() < 1024) {
    const ssize_t got = ::read(trial.proof_fd, buffer, sizeof buffer);
    if (got > 0) {
      trial.received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // end of file, or nothing more yet
  }
  return trial.received.find(proof_message) != std::string::npos;
}

[[noreturn]] void succeed(Trial& trial) {
  if (trial.spec.proved) trial.spec.proved();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

void show_windows_with_notice(AppState& state, const std::string& notice) {
  for (const auto& host : state.webviews()) {
    GtkWindow* window = host->window();
    if (!window) continue;
    gtk_widget_show(GTK_WIDGET(window));
    present_window(window, "");
    if (Notices* notices = notices_of(window); notices && !notice.empty())
      notices->add(GTK_MESSAGE_WARNING, notice);
  }
}

// The new program did not prove itself: back to this process, with the failed callback's notice.
void fail(Trial* trial, const std::string& why) {
  if (trial->proof_source) g_source_remove(trial->proof_source);
  if (trial->timeout_source) g_source_remove(trial->timeout_source);
  if (trial->proof_fd >= 0) ::close(trial->proof_fd);
  AppState& state = *trial->state;
  state.restart_requested.store(false);
  const std::string notice = trial->spec.failed ? trial->spec.failed(why) : std::string();
  show_windows_with_notice(state, notice);
  if (state.instance) state.instance->resume();
  delete trial;
}

gboolean proof_readable(gint, GIOCondition condition, gpointer data) {
  auto* trial = static_cast<Trial*>(data);
  if (read_proof(*trial)) succeed(*trial);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    trial->proof_source = 0;  // its end closed without the proof: the child's end decides
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean out_of_time(gpointer data) {
  auto* trial = static_cast<Trial*>(data);
  trial->timeout_source = 0;
  trial->why = "no window after " + std::to_string(trial->spec.limit.count()) + " s";
  ::kill(trial->pid, SIGKILL);
  return G_SOURCE_REMOVE;
}

void child_ended(GPid pid, gint status, gpointer data) {
  auto* trial = static_cast<Trial*>(data);
  g_spawn_close_pid(pid);
  // A proof written just before the end (or before the kill) still counts.
  if (read_proof(*trial)) succeed(*trial);
  fail(trial, trial->why.empty() ? describe_end(status) : trial->why);
}

// In the child before exec (GLib's child set-up hook): default signals, and the end of the
// previous process (its pid in `data`) ends the child too until the child clears that.
void prepare_child(gpointer data) {
  common::reset_signals_for_exec();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The previous process may have ended before the line above took effect.
  if (::getppid() != static_cast<pid_t>(reinterpret_cast<std::intptr_t>(data))) _exit(127);
}

}  // namespace

int take_trial_proof_descriptor() {
  const char* value = std::getenv(trial_proof_variable);
  if (!value) return -1;
  const std::string text(value);
  ::unsetenv(trial_proof_variable);
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number <= STDERR_FILENO || number > INT_MAX) return -1;
  const int fd = static_cast<int>(number);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void note_page_committed(AppState& state, GtkWindow* window) {
  if (state.started || !window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  state.started = true;
  if (state.trial_proof_fd >= 0) {
    // Proved: this program stays when the previous process ends, whoever ends it.
    ::prctl(PR_SET_PDEATHSIG, 0);
    [[maybe_unused]] const ssize_t written = ::write(state.trial_proof_fd, proof_message.data(), proof_message.size());
    ::close(state.trial_proof_fd);
    state.trial_proof_fd = -1;
  }
  auto callbacks = std::move(state.when_started);
  state.when_started.clear();
  for (auto& started : callbacks) started();
}

void note_pages_committed(const std::shared_ptr<AppState>& state, GtkWindow* window, WebKitWebView* view) {
  struct Watch {
    std::weak_ptr<AppState> state;
    GtkWindow* window;
  };
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          const auto* watch = static_cast<Watch*>(data);
                          if (event != WEBKIT_LOAD_COMMITTED) return;
                          if (auto state = watch->state.lock()) note_page_committed(*state, watch->window);
                        }),
                        new Watch{state, window}, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
                        GConnectFlags{});
}

void begin_restart_trial(const std::shared_ptr<AppState>& state, std::vector<std::string> argv, RestartTrial trial) {
  auto* running = new Trial{.state = state, .spec = std::move(trial)};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(running, "could not be started: " + common::os_error_text(errno));

  std::vector<gint> sources{pipe_fds[1]};
  std::vector<gint> targets{proof_target_fd};
  gchar** environment = g_get_environ();
  environment = g_environ_setenv(environment, trial_proof_variable, std::to_string(proof_target_fd).c_str(), TRUE);
  if (state->instance && state->instance->descriptor() >= 0) {
    sources.push_back(state->instance->descriptor());
    targets.push_back(instance_target_fd);
    environment = g_environ_setenv(environment, inherited_instance_variable,
                                   std::to_string(instance_target_fd).c_str(), TRUE);
  } else {
    environment = g_environ_unsetenv(environment, inherited_instance_variable);
  }
  for (const auto& [name, value] : running->spec.environment)
    environment = g_environ_setenv(environment, name.c_str(), value.c_str(), TRUE);
  std::vector<gchar*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  // The windows' sizes are saved first: the new program opens its window at the same size.
  for (const auto& host : state->webviews()) save_window_state_now(host->window());
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, arguments.data(), environment,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN), prepare_child,
      reinterpret_cast<gpointer>(static_cast<std::intptr_t>(::getpid())), -1,
      -1, -1, sources.data(), targets.data(), sources.size(), &running->pid, nullptr, nullptr, nullptr, &error);
  g_strfreev(environment);
  ::close(pipe_fds[1]);
  running->proof_fd = pipe_fds[0];
  if (!spawned) {
    const std::string why = std::string("could not be started: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(running, why);
  }
  ::fcntl(running->proof_fd, F_SETFL, O_NONBLOCK);

  // Until the proof, later starts wait for whichever program will show the window.
  if (state->instance) state->instance->pause();
  for (const auto& host : state->webviews())
    if (host->window()) gtk_widget_hide(GTK_WIDGET(host->window()));
  running->proof_source = g_unix_fd_add(running->proof_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                        proof_readable, running);
  running->timeout_source = g_timeout_add_seconds(static_cast<guint>(running->spec.limit.count()), out_of_time, running);
  g_child_watch_add(running->pid, child_ended, running);
}

}  // namespace quolta::shell
