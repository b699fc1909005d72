#include "desktop/web_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>

#include "common/diagnostic.h"
#include "common/spawn.h"
#include "common/unique_fd.h"

namespace quolta::shell {
namespace {

// The engine's own switch for debugging: set to anything but "0", it runs web processes
// without the sandbox whatever the program asks for.
constexpr const char* engine_disable_variable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
// Enough of bubblewrap's complaint for one line; the rest is read and dropped.
constexpr std::size_t kept_output = 4096;
constexpr std::size_t reason_length = 300;

bool engine_sandbox_disabled() {
  const char* value = std::getenv(engine_disable_variable);
  return value && std::strcmp(value, "0") != 0;
}

common::Result<void> check_runnable(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return common::fail(fmt::format("cannot run {}: {}", path, std::strerror(errno)));
  return {};
}

// The engine names its proxies' sockets <runtime dir>/webkitgtk/a11y-proxy-XXXXXX (the
// longest). A path longer than a socket address holds is cut short when the socket is made,
// bubblewrap then finds nothing to mount, and the engine ends the program.
common::Result<void> check_socket_room(const std::string& runtime_directory) {
  constexpr std::string_view longest_socket = "/webkitgtk/a11y-proxy-XXXXXX";
  if (runtime_directory.size() + longest_socket.size() < sizeof(sockaddr_un{}.sun_path)) return {};
  return common::fail(fmt::format("the runtime directory's path is too long for the sandbox's sockets: {}",
                                  runtime_directory));
}

// The trial run: the namespaces the engine asks for a web process (uts, ipc, pid, network;
// a user namespace comes with them wherever bubblewrap runs unprivileged), a fresh /dev,
// /proc and /tmp, every mount of the engine's launch, and the engine's D-Bus proxy as the
// program, which writes one byte on standard output once it listens.
std::vector<std::string> trial_arguments(const WebSandboxTools& tools) {
  std::vector<std::string> argv = {tools.bwrap,    "--unshare-uts", "--unshare-ipc", "--unshare-pid",
                                   "--unshare-net", "--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev",
                                   "--proc",        "/proc",        "--tmpfs",       "/tmp"};
  for (std::string& option : bubblewrap_options(tools.mounts)) argv.push_back(std::move(option));
  for (std::string part : {std::string("--"), tools.dbus_proxy, std::string("--fd=1"), tools.session_bus_address,
                           std::string("/tmp/quolta-trial-bus")})
    argv.push_back(std::move(part));
  return argv;
}

// The first line of what bubblewrap said, without control characters and cut to a length
// that suits one line of standard error.
std::string first_line(std::string_view output) {
  while (!output.empty() && (output.front() == '\n' || output.front() == ' ')) output.remove_prefix(1);
  output = output.substr(0, output.find('\n'));
  std::string line;
  for (const char c : output.substr(0, reason_length)) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return line;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

using Clock = std::chrono::steady_clock;

enum class TrialEnd { ready, ended, late };

// Reads the trial's standard output and error until the proxy's byte arrives (ready), both
// are closed by every writer (ended: bubblewrap or the proxy gave up), or the deadline
// passes (late). What is said on standard error is kept for the reason.
TrialEnd read_trial(int out, int err, Clock::time_point deadline, std::string& said) {
  char buffer[512];
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // Past the deadline it still looks once: the trial may have ended long before its
    // answer is taken.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd streams[2] = {{.fd = out_open ? out : -1, .events = POLLIN, .revents = 0},
                         {.fd = err_open ? err : -1, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(streams, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return TrialEnd::late;
    if (streams[0].revents) {
      const ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) return TrialEnd::ready;
      out_open = false;
    }
    if (streams[1].revents) {
      const ssize_t got = ::read(err, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) err_open = false;
      else if (said.size() < kept_output) said.append(buffer, static_cast<std::size_t>(got));
    }
  }
  return TrialEnd::ended;
}

// The exit status of `pid`, once it has ended before the deadline. Bubblewrap ends right
// after its output closes, so this normally returns at the first look.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Ends the trial's whole process group: bubblewrap, and what it started before the
// sandbox's child had asked to end with its parent (a trial ended at once, as when the
// display cannot be opened, would otherwise leave it running).
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// On X11 the web process has a network namespace of its own when the display is local
// (":N"), so it cannot use the abstract socket the client may be connected through; it
// needs the socket file, which the engine mounts when it exists. Without a display of GDK's
// (a test without GTK) there is nothing to check.
common::Result<void> display_reachable() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  const char* name = std::getenv("DISPLAY");
  if (!name || name[0] != ':') return {};
  std::string_view number(name + 1);
  number = number.substr(0, number.find_first_not_of("0123456789"));
  if (number.empty()) return {};
  const std::string socket = fmt::format("/tmp/.X11-unix/X{}", number);
  struct stat info{};
  if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return {};
  return common::fail(fmt::format(
      "the X display {} has no socket file ({}), and a sandboxed web process cannot reach it otherwise", name, socket));
}

}  // namespace

WebSandboxTools sandbox_tools_for_this_run(std::optional<std::string> web_data_dir) {
  WebSandboxTools tools;
  tools.mounts = engine_sandbox_mounts(SandboxEnvironment::from_process(std::move(web_data_dir)));
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    tools.session_bus_address = address;
  return tools;
}

WebSandboxCheck::WebSandboxCheck(WebSandboxTools tools)
    : tools_(std::move(tools)), deadline_(Clock::now() + tools_.time_limit) {
  if (engine_sandbox_disabled()) {
    result_ = common::fail(fmt::format("{} is set", engine_disable_variable));
    return;
  }
  for (const std::string* program : {&tools_.bwrap, &tools_.dbus_proxy}) {
    if (auto runnable = check_runnable(*program); !runnable) {
      result_ = runnable;
      return;
    }
  }
  if (auto room = check_socket_room(tools_.runtime_directory); !room) {
    result_ = room;
    return;
  }
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result_ = common::fail(fmt::format("cannot try bubblewrap: {}", std::strerror(errno)));
    return;
  }
  output_ = common::UniqueFd(out[0]);
  const common::UniqueFd out_write_end(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    result_ = common::fail(fmt::format("cannot try bubblewrap: {}", std::strerror(errno)));
    return;
  }
  errors_ = common::UniqueFd(err[0]);
  const common::UniqueFd err_write_end(err[1]);
  const std::vector<std::string> argv = trial_arguments(tools_);
  auto pid = common::spawn_program(argv, {.in = common::ChildStream::null(),
                                          .out = common::ChildStream::from(out_write_end.get()),
                                          .err = common::ChildStream::from(err_write_end.get()),
                                          .search_path = false,
                                          .new_session = true});
  if (!pid) {
    result_ = common::fail(fmt::format("cannot run {}: {}", tools_.bwrap, pid.error().message));
    return;
  }
  pid_ = *pid;
}

WebSandboxCheck::~WebSandboxCheck() {
  if (pid_ > 0) kill_and_reap(pid_);
}

const common::Result<void>& WebSandboxCheck::result() {
  if (result_) return *result_;
  std::string said;
  const TrialEnd end = read_trial(output_.get(), errors_.get(), deadline_, said);
  const pid_t pid = std::exchange(pid_, -1);
  output_ = common::UniqueFd();
  errors_ = common::UniqueFd();
  if (end == TrialEnd::ready) {
    // The proxy ends with the sandbox, which ends with bubblewrap.
    kill_and_reap(pid);
    result_ = display_reachable();
    return *result_;
  }
  // Bubblewrap ends right after its streams close; a moment more is allowed for that even
  // when the answer is taken after the deadline.
  const std::optional<int> status =
      end == TrialEnd::ended ? wait_until(pid, std::max(deadline_, Clock::now() + std::chrono::seconds(1)))
                             : std::nullopt;
  if (!status) {
    kill_and_reap(pid);
    result_ = common::fail(
        fmt::format("a trial run of {} did not end within {} ms", tools_.bwrap, tools_.time_limit.count()));
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    result_ = common::fail(fmt::format("a trial run of {} ended before {} was ready", tools_.bwrap, tools_.dbus_proxy));
  } else {
    const std::string line = first_line(said);
    result_ = common::fail(fmt::format("a trial run of {} failed ({}){}{}", tools_.bwrap, exit_text(*status),
                                       line.empty() ? "" : ": ", line));
  }
  return *result_;
}

common::Result<void> check_web_sandbox(const WebSandboxTools& tools) { return WebSandboxCheck(tools).result(); }

void enable_web_sandbox_where_possible(WebKitWebContext* context, WebSandboxCheck* check) {
  std::optional<WebSandboxCheck> made_now;
  if (!check) check = &made_now.emplace(sandbox_tools_for_this_run(std::nullopt));
  const auto& usable = check->result();
  if (!usable && check->first_report())
    common::diagnostic("quolta: web content runs without a sandbox: {}", usable.error().message);
  webkit_web_context_set_sandbox_enabled(context, usable.has_value());
}

}  // namespace quolta::shell
