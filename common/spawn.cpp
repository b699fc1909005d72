#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/unique_fd.h"

namespace quolta::common {
namespace {

// A close-on-exec copy of `fd` above the standard streams, so that connecting the streams in
// the child cannot overwrite it (when this process runs with a standard stream closed, pipes
// and files it opens may get the numbers 0 to 2).
[[nodiscard]] Result<UniqueFd> copy_above_stdio(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return fail_os(errno);
  return UniqueFd(copy);
}

[[nodiscard]] Result<UniqueFd> open_null() {
  UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened) return fail_os(errno);
  if (opened.get() > STDERR_FILENO) return opened;
  return copy_above_stdio(opened.get());
}

// What the child needs, prepared before the fork: after it only async-signal-safe calls are
// allowed, since other threads' locks may be held in the copy.
struct ChildPlan {
  std::vector<char*> argv;
  std::array<int, 3> streams{-1, -1, -1};  // source of each standard stream; -1 keeps it
  bool search_path = true;
  bool new_session = false;
  int report_fd = -1;  // the child writes its errno here when it cannot execute the program
};

[[noreturn]] void report_and_exit(int report_fd, int error) {
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exec_program(const ChildPlan& plan) {
  if (plan.new_session) ::setsid();  // cannot fail: a fresh child is no process group leader
  reset_signals_for_exec();
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    const int source = plan.streams[static_cast<std::size_t>(stream)];
    if (source >= 0 && ::dup2(source, stream) < 0) report_and_exit(plan.report_fd, errno);
  }
  // Everything above the standard streams goes, except the report pipe, which closes on exec.
  if (plan.report_fd > STDERR_FILENO + 1) {
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(plan.report_fd) - 1, 0);
  }
  ::close_range(static_cast<unsigned>(plan.report_fd) + 1, ~0U, 0);
  if (plan.search_path) {
    ::execvp(plan.argv[0], plan.argv.data());
  } else {
    ::execv(plan.argv[0], plan.argv.data());
  }
  report_and_exit(plan.report_fd, errno);
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<pid_t> spawn_program(std::span<const std::string> argv, const SpawnOptions& options) {
  if (argv.empty()) return fail_os(EINVAL);
  ChildPlan plan;
  for (const std::string& argument : argv) plan.argv.push_back(const_cast<char*>(argument.c_str()));
  plan.argv.push_back(nullptr);
  plan.search_path = options.search_path;
  plan.new_session = options.new_session;

  UniqueFd null_fd;
  std::array<UniqueFd, 3> copies;
  const std::array<const ChildStream*, 3> streams{&options.in, &options.out, &options.err};
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    const ChildStream& wanted = *streams[stream];
    if (wanted.use == ChildStream::Use::null) {
      if (!null_fd) {
        auto opened = open_null();
        if (!opened) return std::unexpected(opened.error());
        null_fd = std::move(*opened);
      }
      plan.streams[stream] = null_fd.get();
    } else if (wanted.use == ChildStream::Use::descriptor && wanted.fd > STDERR_FILENO) {
      plan.streams[stream] = wanted.fd;
    } else if (wanted.use == ChildStream::Use::descriptor) {
      auto copy = copy_above_stdio(wanted.fd);
      if (!copy) return std::unexpected(copy.error());
      copies[stream] = std::move(*copy);
      plan.streams[stream] = copies[stream].get();
    }
  }

  // A successful exec closes the report pipe, which then reads as end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_os(errno);
  UniqueFd report_read(pipe_fds[0]);
  UniqueFd report_write(pipe_fds[1]);
  if (report_write.get() <= STDERR_FILENO) {
    auto moved = copy_above_stdio(report_write.get());
    if (!moved) return std::unexpected(moved.error());
    report_write = std::move(*moved);
  }
  plan.report_fd = report_write.get();

  const pid_t child = ::fork();
  if (child < 0) return fail_os(errno);
  if (child == 0) {
    if (!options.detached) exec_program(plan);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(plan.report_fd, errno);
    if (grandchild == 0) exec_program(plan);
    ::_exit(0);
  }
  report_write = UniqueFd();
  if (options.detached) wait_for(child);  // the intermediate; the program itself lives on

  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    if (!options.detached) wait_for(child);
    return fail_os(exec_error);
  }
  return options.detached ? 0 : child;
}

void reset_signals_for_exec() noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quolta::common
