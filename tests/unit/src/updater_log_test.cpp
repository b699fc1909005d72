/*
 * Exercises log() and log_file_path() with real descriptors, files and environment variables. The
 * fixture points TMPDIR at a fresh directory; log() writes there and to descriptor 2, and the
 * tests compare both outputs byte for byte. Cases that could block, or that break descriptor 2,
 * run in a child process, and the parent then inspects the files left behind. TMPDIR, the umask
 * and descriptor 2 belong to the whole process, so a test that changes them must have them put
 * back.
 */
#include "updater_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "in_child.h"
#include "temp_dir.h"

namespace quolta::updater {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs `body` with standard error sent to a file, and returns what it wrote there.
template <class Body>
std::string capture_stderr(const fs::path& where, Body body) {
  // The swap is made on the descriptor, so it catches text written through stdio, streams or
  // write() alike. Nothing is flushed afterwards: the text must have reached descriptor 2 when
  // `body` returns. O_TRUNC lets one path serve several captures.
  const int saved = dup(STDERR_FILENO);
  const int file = open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  return read_file(where);
}

class UpdaterLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

  testing::TempDir tmp_;
  testing::TempDir scratch_;
  // Empty when TMPDIR was unset, which TearDown must tell apart from an empty value:
  // log_file_path() gives /tmp/quolta-updater.log for the first and a bare quolta-updater.log for
  // the second.
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(UpdaterLog, WritesPrefixedStderrLineAndPlainFileLineInCallOrder) {
  const std::string err = capture_stderr(scratch_ / "err", [] {
    log("up to date (1.1.5)");
    log("using test feed cdn.quolta.app");
  });
  EXPECT_EQ(err, "quolta-updater: up to date (1.1.5)\nquolta-updater: using test feed cdn.quolta.app\n");
  EXPECT_EQ(read_file(tmp_ / "quolta-updater.log"), "up to date (1.1.5)\nusing test feed cdn.quolta.app\n");
}

TEST_F(UpdaterLog, AppendsToAFileFromAnEarlierRunAndKeepsNonAsciiBytes) {
  // The temporary stream closes at the end of the statement, so the old line is in the file before
  // log() opens it.
  std::ofstream(tmp_ / "quolta-updater.log") << "line of an earlier run\n";
  const std::string message = "check failed: Zeitüberschreitung — 接続";
  const std::string err = capture_stderr(scratch_ / "err", [&] { log(message); });
  EXPECT_EQ(err, "quolta-updater: " + message + "\n");
  EXPECT_EQ(read_file(tmp_ / "quolta-updater.log"), "line of an earlier run\n" + message + "\n");
}

TEST_F(UpdaterLog, CreatesTheFileWithModeFromUmask) {
  // A fixed mask makes the result independent of the caller's: 0666 & ~022 = 0644. The old mask is
  // restored before the assertions, one of which can leave the test early.
  const mode_t old = umask(022);
  capture_stderr(scratch_ / "err", [] { log("x"); });
  umask(old);
  struct stat status{};
  ASSERT_EQ(stat((tmp_ / "quolta-updater.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(UpdaterLog, MissingTemporaryDirectoryLeavesOnlyTheStderrLine) {
  setenv("TMPDIR", (tmp_ / "does-not-exist").c_str(), 1);
  const std::string err = capture_stderr(scratch_ / "err", [] { log("check failed: x"); });
  EXPECT_EQ(err, "quolta-updater: check failed: x\n");
  EXPECT_FALSE(fs::exists(tmp_ / "does-not-exist"));
}

TEST_F(UpdaterLog, DoesNotFollowALinkPlantedAtTheLogName) {
  // The target exists and is writable, so an open that followed the link could change it; the
  // unchanged content shows that the message did not get there.
  const fs::path victim = scratch_ / "victim";
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, tmp_ / "quolta-updater.log");
  const std::string err = capture_stderr(scratch_ / "err", [] { log("installed 1.1.6; restarting"); });
  EXPECT_EQ(err, "quolta-updater: installed 1.1.6; restarting\n");
  EXPECT_EQ(read_file(victim), "precious\n");
}

// Whatever else is planted at the log's name in the shared temporary directory is left
// alone without blocking, the standard-error line still appears, and the caller carries on.
TEST_F(UpdaterLog, AnythingButARegularFileAtTheLogPathIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    fs::file_type stays;
    bool read_by_someone = false;
  };
  const auto fifo = [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); };
  const Case cases[] = {
      {"a FIFO nobody reads", fifo, fs::file_type::fifo},
      {"a FIFO someone reads", fifo, fs::file_type::fifo, true},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, fs::file_type::directory},
      {"a socket",
       [](const fs::path& at) {
         const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
         ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(listen(listener, 1), 0);
         close(listener);  // the socket's name stays
       },
       fs::file_type::socket},
  };
  const fs::path at = tmp_ / "quolta-updater.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at);
    c.plant(at);
    // A reader that never blocks: whatever reaches the FIFO would wait here.
    const int reader = c.read_by_someone ? open(at.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const fs::path err = scratch_ / "err";
    const auto child = testing::run_in_child([&] {
      alarm(10);  // a blocked open ends the child instead of the test run
      capture_stderr(err, [] { log("check failed: x"); });
      return std::string("carried on");
    });
    EXPECT_TRUE(child.exited_cleanly()) << "wait status " << child.wait_status;
    EXPECT_EQ(child.report, "carried on");
    EXPECT_EQ(read_file(err), "quolta-updater: check failed: x\n");
    EXPECT_EQ(fs::symlink_status(at).type(), c.stays);
    if (reader >= 0) {
      // Bytes written to a FIFO stay readable while this reader is open, even after the child has
      // ended. With none there, the non-blocking read gives 0 or -1, so a positive count means the
      // message got in.
      char buffer[64];
      EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "the line went into the FIFO";
      close(reader);
    }
  }
}

TEST_F(UpdaterLog, UnwritableStandardErrorStillWritesTheFileLine) {
  struct Case {
    const char* name;
    std::function<void()> break_stderr;
  };
  // With descriptor 2 closed, the next open() in the child may be handed that number. The exact
  // comparison of the log file below would then catch a prefixed line that landed in it.
  const Case cases[] = {
      {"full device", [] { dup2(open("/dev/full", O_WRONLY), STDERR_FILENO); }},
      {"closed", [] { close(STDERR_FILENO); }},
      {"pipe without reader",
       [] {
         signal(SIGPIPE, SIG_IGN);  // as the client's entry point does
         int fds[2];
         if (pipe(fds) != 0) return;
         close(fds[0]);
         dup2(fds[1], STDERR_FILENO);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp_ / "quolta-updater.log");
    const auto child = testing::run_in_child([&] {
      c.break_stderr();
      log("up to date (1.1.5)");
      return std::string("carried on");
    });
    EXPECT_TRUE(child.exited_cleanly()) << "wait status " << child.wait_status;
    EXPECT_EQ(child.report, "carried on");
    EXPECT_EQ(read_file(tmp_ / "quolta-updater.log"), "up to date (1.1.5)\n");
  }
}

// A trailing slash is not doubled and a relative value stays relative. An empty TMPDIR counts as
// set, so the /tmp fallback applies only when the variable is absent.
TEST_F(UpdaterLog, LogPathFollowsTmpdirAsItStands) {
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(log_file_path(), "/var/tmp/quolta-updater.log");
  setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(log_file_path(), "relative/quolta-updater.log");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(log_file_path(), "quolta-updater.log");
  unsetenv("TMPDIR");
  EXPECT_EQ(log_file_path(), "/tmp/quolta-updater.log");
}

}  // namespace
}  // namespace quolta::updater
