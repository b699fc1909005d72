#include "updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quolta::updater {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs `body` with standard error sent to a file, and returns what it wrote there.
template <class Body>
std::string capture_stderr(const fs::path& where, Body body) {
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
  std::ofstream(tmp_ / "quolta-updater.log") << "line of an earlier run\n";
  const std::string message = "check failed: Zeitüberschreitung — 接続";
  const std::string err = capture_stderr(scratch_ / "err", [&] { log(message); });
  EXPECT_EQ(err, "quolta-updater: " + message + "\n");
  EXPECT_EQ(read_file(tmp_ / "quolta-updater.log"), "line of an earlier run\n" + message + "\n");
}

TEST_F(UpdaterLog, CreatesTheFileWithModeFromUmask) {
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
  const fs::path victim = scratch_ / "victim";
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, tmp_ / "quolta-updater.log");
  const std::string err = capture_stderr(scratch_ / "err", [] { log("installed 1.1.6; restarting"); });
  EXPECT_EQ(err, "quolta-updater: installed 1.1.6; restarting\n");
  EXPECT_EQ(read_file(victim), "precious\n");
}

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
