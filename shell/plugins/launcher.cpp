#include "launcher.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quolta::shell {
namespace {

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Moves a close-on-exec descriptor above the standard streams, so that connecting the
// streams to /dev/null in the child cannot overwrite it (when the client runs with one
// of its own standard streams closed).
[[nodiscard]] common::Result<UniqueFd> above_stdio(int fd) {
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return common::fail_os(errno);
  return UniqueFd(moved);
}

// The program name "./"-prefixed when it would otherwise read as an option.
std::string not_an_option(std::string_view target) {
  if (target.starts_with('-')) return "./" + std::string(target);
  return std::string(target);
}

// Text as a single-quoted PowerShell string literal. Inside single quotes PowerShell
// expands nothing; the only special characters are the single-quote marks (the ASCII one
// and the typographic ones PowerShell treats alike), each of which is written twice.
std::string powershell_single_quoted(std::string_view utf8) {
  static constexpr std::string_view quote_marks[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (std::size_t i = 0; i < utf8.size();) {
    bool quoted = false;
    for (std::string_view mark : quote_marks) {
      if (utf8.substr(i).starts_with(mark)) {
        out.append(mark).append(mark);
        i += mark.size();
        quoted = true;
        break;
      }
    }
    if (!quoted) out += utf8[i++];
  }
  out += '\'';
  return out;
}

// PowerShell's -EncodedCommand form: Base64 of the script's UTF-16LE code units.
std::string encode_powershell_script(const std::string& script) {
  g_autofree gchar* valid = g_utf8_make_valid(script.c_str(), static_cast<gssize>(script.size()));
  glong units = 0;
  g_autofree gunichar2* utf16 = g_utf8_to_utf16(valid, -1, nullptr, &units, nullptr);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(units) * 2);
  for (glong i = 0; i < units; ++i) {
    bytes += static_cast<char>(utf16[i] & 0xff);
    bytes += static_cast<char>(utf16[i] >> 8);
  }
  g_autofree gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return base64;
}

// Writes errno to the report pipe and ends the process. Only async-signal-safe calls
// from here on: the client has other threads, whose locks may be held in the copy.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exec_launcher(char* const argv[], int null_fd, int report_fd) {
  ::setsid();  // cannot fail: this process is not a process group leader
  // The client ignores SIGPIPE, and ignored signals stay ignored across exec; the
  // launcher and the browser it starts expect the default.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null_fd, stream) < 0) report_and_exit(report_fd, errno);
  }
  // The launcher (and the browser after it) inherits none of the client's descriptors:
  // windowing connections, web process sockets, open files. The report pipe closes on exec.
  if (report_fd > STDERR_FILENO + 1) {
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report_fd) - 1, 0);
  }
  ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  ::execvp(argv[0], argv);
  report_and_exit(report_fd, errno);
}

}  // namespace

std::vector<CommandLine> launcher_list(std::string_view target, bool in_wsl) {
  std::vector<CommandLine> list;
  if (in_wsl) list.push_back(powershell_launcher(target));
  const std::string safe_target = not_an_option(target);
  list.push_back({"xdg-open", safe_target});
  list.push_back({"gio", "open", safe_target});
  list.push_back({"gnome-open", safe_target});
  list.push_back({"kde-open", "--", std::string(target)});
  return list;
}

CommandLine powershell_launcher(std::string_view target) {
  // The target never becomes part of a command line that something parses: it sits in a
  // single-quoted literal of a fixed script, and the script travels Base64-encoded. The
  // arguments after -Command would be joined into script text, and WSL's conversion of
  // the arguments to a Windows command line would add its own quoting rules on top.
  const std::string script = "Start-Process -FilePath " + powershell_single_quoted(target);
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-EncodedCommand",
          encode_powershell_script(script)};
}

common::Result<void> start_detached(const CommandLine& command) {
  if (command.empty()) return common::fail_os(EINVAL);
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const int opened_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (opened_null < 0) return common::fail_os(errno);
  auto null_fd = above_stdio(opened_null);
  if (!null_fd) return std::unexpected(null_fd.error());
  // The grandchild writes its errno here when it cannot execute the launcher; a
  // successful exec closes the pipe, which the client then reads as end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return common::fail_os(errno);
  auto report_read = above_stdio(pipe_fds[0]);
  auto report_write = above_stdio(pipe_fds[1]);
  if (!report_read) return std::unexpected(report_read.error());
  if (!report_write) return std::unexpected(report_write.error());

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return common::fail_os(errno);
  if (intermediate == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report_write->get(), errno);
    if (grandchild == 0) exec_launcher(argv.data(), null_fd->get(), report_write->get());
    ::_exit(0);  // the launcher is reparented away from the client
  }
  report_write->reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }

  int launch_error = 0;
  ssize_t got;
  while ((got = ::read(report_read->get(), &launch_error, sizeof launch_error)) < 0 &&
         errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof launch_error)) return common::fail_os(launch_error);
  return {};
}

}  // namespace quolta::shell
