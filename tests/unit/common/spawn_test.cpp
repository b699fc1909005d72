// Programs started by the one spawn helper: real /bin/sh children, whose view of their
// streams, signals and descriptors is read back from /proc.
#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "temp_dir.h"

namespace quolta::common {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

int wait_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// Runs `argv` with standard input from `in` and standard output collected.
struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun run_collecting(const std::vector<std::string>& argv, ChildStream in = ChildStream::null()) {
  Pipe out = make_pipe();
  auto pid = spawn_program(argv, {.in = in, .out = ChildStream::from(out.write.get())});
  EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().message);
  if (!pid) return {};
  out.write = UniqueFd();
  ProgramRun run;
  run.output = read_to_end(out.read.get());
  run.status = wait_status(*pid);
  return run;
}

bool has_children() { return ::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD; }

TEST(Spawn, TheProgramGetsItsStreamsNoBlockedSignalsAndNoOtherDescriptors) {
  // What the client sets up for itself: SIGPIPE ignored, signals blocked on this thread,
  // a descriptor opened without close-on-exec.
  struct sigaction ignore {}, previous_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_action), 0);
  sigset_t blocked, previous_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  UniqueFd leaked(::fcntl(UniqueFd(::open("/dev/null", O_RDONLY)).get(), F_DUPFD, 200));
  ASSERT_GE(leaked.get(), 200);

  Pipe in = make_pipe();
  ASSERT_EQ(::write(in.write.get(), "fed\n", 4), 4);
  in.write = UniqueFd();
  const ProgramRun run = run_collecting({"sh", "-c", "cat; ls /proc/$$/fd"}, ChildStream::from(in.read.get()));
  // Read by grep itself: a shell may set up its own signal mask.
  const ProgramRun signals = run_collecting({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous_action, nullptr);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_THAT(run.output, ::testing::StartsWith("fed\n"));
  EXPECT_THAT(signals.output, HasSubstr("SigBlk:\t0000000000000000\n"));
  // SIGPIPE is signal 13: bit 12 of the ignored set, the "1" of "…1000".
  EXPECT_THAT(signals.output, Not(::testing::ContainsRegex("SigIgn:\t[0-9a-f]*[13579bdf][0-9a-f]{3}\n")));
  EXPECT_THAT(run.output, Not(HasSubstr("\n" + std::to_string(leaked.get()) + "\n")));
  EXPECT_FALSE(has_children());
}

TEST(Spawn, AStreamOnADescriptorNumberedAsAStandardStream) {
  // A client started with standard input closed: the next pipe takes descriptor 0, and
  // handing it to the program as its input must not lose it.
  UniqueFd saved_stdin(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved_stdin);
  ::close(STDIN_FILENO);
  Pipe in = make_pipe();
  const bool took_stdin = in.read.get() == STDIN_FILENO;
  ASSERT_EQ(::write(in.write.get(), "through fd 0", 12), 12);
  in.write = UniqueFd();
  const ProgramRun run = run_collecting({"cat"}, ChildStream::from(in.read.get()));
  in.read = UniqueFd();
  ASSERT_EQ(::dup2(saved_stdin.get(), STDIN_FILENO), STDIN_FILENO);

  ASSERT_TRUE(took_stdin);
  EXPECT_EQ(run.output, "through fd 0");
}

TEST(Spawn, ProgramsThatCannotBeExecutedGiveTheSystemsErrorAndLeaveNoProcess) {
  quolta::testing::TempDir dir;
  const auto not_executable = dir / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  const struct {
    std::string program;
    bool search_path;
    const char* error;
  } cases[] = {
      {"quolta-no-such-program", true, "No such file or directory (os error 2)"},
      {(dir / "missing").string(), false, "No such file or directory (os error 2)"},
      {not_executable.string(), false, "Permission denied (os error 13)"},
      // Without the PATH search a bare name is a file in the working directory.
      {"sh", false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    for (bool detached : {false, true}) {
      const std::vector<std::string> argv{c.program};
      auto started = spawn_program(argv, {.search_path = c.search_path, .detached = detached});
      ASSERT_FALSE(started.has_value()) << c.program;
      EXPECT_EQ(started.error().message, c.error) << c.program << (detached ? " detached" : "");
      EXPECT_FALSE(has_children()) << c.program;
    }
  }
  EXPECT_FALSE(spawn_program(std::vector<std::string>{}, {}).has_value());
}

TEST(Spawn, ADetachedProgramRunsOnInItsOwnSessionAndIsNotOurChild) {
  quolta::testing::TempDir dir;
  const auto report = dir / "report";
  const std::vector<std::string> argv{
      "sh", "-c", "cut -d' ' -f6 /proc/$$/stat > '" + report.string() + ".part'; echo $$ >> '" + report.string() +
                      ".part'; mv '" + report.string() + ".part' '" + report.string() + "'"};
  auto started = spawn_program(argv, {.out = ChildStream::null(), .new_session = true, .detached = true});
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(*started, 0);
  EXPECT_FALSE(has_children());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream lines(report);
  long session = 0, pid = 0;
  ASSERT_TRUE(lines >> session >> pid) << "the program never ran";
  EXPECT_EQ(session, pid) << "it leads a session of its own";
  EXPECT_NE(session, ::getsid(0));
}

}  // namespace
}  // namespace quolta::common
