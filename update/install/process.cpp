/*
 * Runs a program to its end, optionally feeding its standard input and capturing its standard
 * output through pipes. run_process makes the pipes, starts the program, drops the program's ends
 * and hands the remaining ones to exchange, which moves data in both directions from a single poll
 * loop. The program is then waited for, even when the transfer failed, and only afterwards are
 * errors reported.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "common/spawn.h"
#include "install_file_io.h"

namespace quolta::update {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

[[nodiscard]] common::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors from leaking into started programs, where a stray copy
  // of a write end would hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::fail_os(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A blocking write could stall on a full pipe while the program itself is stuck writing output
// nobody reads. Non-blocking ends return to poll instead.
[[nodiscard]] common::Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return common::fail_os(errno);
  return {};
}

// Blocks SIGPIPE for this thread while writing into a pipe whose reader may have gone, so the
// write fails with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so that the destructor does not swallow a SIGPIPE that was already pending before
    // this object existed.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  // The signal has to be consumed before the old mask is restored; otherwise it would be delivered
  // at that moment. The zero timeout makes sigtimedwait return at once when nothing is pending.
  ~SigpipeBlock() {
    if (!was_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// Writes `feed` into `input` (then closes it) and reads `output` to its end, whichever is ready.
[[nodiscard]] common::Result<void> exchange(UniqueFd& input, std::span<const char> feed, UniqueFd& output, WipedBytes& captured) {
  SigpipeBlock no_sigpipe;
  std::array<char, 4096> buffer;
  std::optional<common::Error> failure;
  while ((input || output) && !failure) {
    std::array<pollfd, 2> polled{pollfd{input.get(), POLLOUT, 0}, pollfd{output.get(), POLLIN, 0}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      failure = common::Error{common::os_error_text(errno)};
      break;
    }
    // Tests for any event, not just POLLOUT, because poll also reports POLLERR when the reader has
    // gone; the write then yields the actual error.
    if (input && polled[0].revents != 0) {
      ssize_t written = feed.empty() ? 0 : ::write(input.get(), feed.data(), feed.size());
      if (written < 0 && errno != EAGAIN && errno != EINTR) {
        failure = common::Error{common::os_error_text(errno)};
      } else if (written > 0) {
        // A write may take only part: if 65536 of 100000 bytes go in, 34464 remain for later
        // rounds.
        feed = feed.subspan(static_cast<std::size_t>(written));
      }
      // Closing is what shows the program the end of its input. An empty feed gets here in its
      // first ready round without any write.
      if (feed.empty() && !failure) {
        if (auto closed = input.close(); !closed) failure = closed.error();
      }
    }
    if (output && polled[1].revents != 0) {
      ssize_t count = ::read(output.get(), buffer.data(), buffer.size());
      if (count > 0) {
        captured.append(std::span(buffer.data(), static_cast<std::size_t>(count)));
      } else if (count == 0) {
        // A read of 0 means that every write end is closed, so the output is complete; dropping
        // the descriptor lets the loop end.
        output = UniqueFd();
      } else if (errno != EAGAIN && errno != EINTR) {
        failure = common::Error{common::os_error_text(errno)};
      }
    }
  }
  ::explicit_bzero(buffer.data(), buffer.size());
  if (failure) return std::unexpected(*failure);
  return {};
}

[[nodiscard]] common::Result<int> wait_for(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait; the program is still running then, so the call is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return common::fail_os(errno);
  }
  return status;
}

}  // namespace

// wait_status is the raw value from waitpid, not the exit code: exit code 1 arrives as 256. Death
// by a signal is not success either.
bool ProcessOutcome::succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

common::Result<ProcessOutcome> run_process(std::span<const std::string> argv, const ProcessStreams& streams) {
  if (argv.empty()) return common::fail_os(EINVAL);
  common::SpawnOptions options;

  Pipe input;
  if (streams.in == ProcessStreams::In::feed) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    input = std::move(*made);
    options.in = common::ChildStream::from(input.read.get());
  } else if (streams.in == ProcessStreams::In::null) {
    options.in = common::ChildStream::null();
  }

  Pipe output;
  if (streams.out == ProcessStreams::Out::capture) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    output = std::move(*made);
    options.out = common::ChildStream::from(output.write.get());
  } else if (streams.out == ProcessStreams::Out::discard) {
    options.out = common::ChildStream::null();
  }
  if (streams.err != ProcessStreams::Out::inherit) options.err = common::ChildStream::null();

  auto pid = common::spawn_program(argv, options);
  if (!pid) return std::unexpected(pid.error());
  // Our copies of the program's ends must go before the exchange. While we held the output's write
  // end, reading would never reach its end, and while we held the input's read end, writing to a
  // program that has gone would not fail with EPIPE.
  input.read = UniqueFd();
  output.write = UniqueFd();

  ProcessOutcome outcome;
  common::Result<void> exchanged;
  if (input.write || output.read) {
    if (input.write) exchanged = set_nonblocking(input.write.get());
    if (exchanged && output.read) exchanged = set_nonblocking(output.read.get());
    if (exchanged) exchanged = exchange(input.write, streams.feed, output.read, outcome.output);
    // Closing our ends lets a program that still waits for input or writes output finish.
    input.write = UniqueFd();
    output.read = UniqueFd();
  }
  auto status = wait_for(*pid);
  // A transfer error takes precedence over the program's status, so a caller never gets partly
  // captured output as a result.
  if (!exchanged) return std::unexpected(exchanged.error());
  if (!status) return std::unexpected(status.error());
  outcome.wait_status = *status;
  return outcome;
}

}  // namespace quolta::update
