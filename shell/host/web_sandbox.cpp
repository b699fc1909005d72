#include "web_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
// /proc and /tmp, and bubblewrap itself as the program, which every host that passed the
// first check has.
std::vector<std::string> trial_arguments(const std::string& bwrap) {
  return {bwrap,       "--unshare-uts", "--unshare-ipc", "--unshare-pid", "--unshare-net",
          "--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
          "--tmpfs",   "/tmp",          "--",            bwrap,           "--version"};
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

// Reads `fd` until every writer has closed it. False when the deadline passes first or the
// descriptor fails.
bool read_until_closed(int fd, Clock::time_point deadline, std::string& output) {
  char buffer[512];
  for (;;) {
    // Past the deadline it still looks once: the trial may have ended long before its
    // answer is taken.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (output.size() < kept_output) output.append(buffer, static_cast<std::size_t>(got));
  }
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

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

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
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result_ = common::fail(fmt::format("cannot try bubblewrap: {}", std::strerror(errno)));
    return;
  }
  output_ = common::UniqueFd(ends[0]);
  const common::UniqueFd write_end(ends[1]);
  const std::vector<std::string> argv = trial_arguments(tools_.bwrap);
  auto pid = common::spawn_program(argv, {.in = common::ChildStream::null(),
                                          .out = common::ChildStream::from(write_end.get()),
                                          .err = common::ChildStream::from(write_end.get()),
                                          .search_path = false});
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
  std::string output;
  std::optional<int> status;
  if (read_until_closed(output_.get(), deadline_, output)) status = wait_until(pid_, deadline_);
  const pid_t pid = std::exchange(pid_, -1);
  output_ = common::UniqueFd();
  if (!status) {
    kill_and_reap(pid);
    result_ = common::fail(
        fmt::format("a trial run of {} did not end within {} ms", tools_.bwrap, tools_.time_limit.count()));
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    result_ = common::Result<void>{};
  } else {
    const std::string said = first_line(output);
    result_ = common::fail(fmt::format("a trial run of {} failed ({}){}{}", tools_.bwrap, exit_text(*status),
                                       said.empty() ? "" : ": ", said));
  }
  return *result_;
}

common::Result<void> check_web_sandbox(const WebSandboxTools& tools) { return WebSandboxCheck(tools).result(); }

void enable_web_sandbox_where_possible(WebKitWebContext* context, WebSandboxCheck* check) {
  std::optional<WebSandboxCheck> made_now;
  if (!check) check = &made_now.emplace();
  const auto& usable = check->result();
  if (!usable && check->first_report())
    common::diagnostic("quolta: web content runs without a sandbox: {}", usable.error().message);
  webkit_web_context_set_sandbox_enabled(context, usable.has_value());
}

}  // namespace quolta::shell
