// Crash safety of the AppImage replacement: an installation of a large package is killed with
// SIGKILL at random moments; afterwards the program file is always exactly the old or exactly
// the new program (with its mode), never missing and never partly written. The rounds run on a
// tmpfs in a private mount namespace of a child (the tests run as root): what is checked is the
// order of the steps, which needs no disk, and the shared disk is spared gigabytes of writes.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "in_child.h"
#include "temp_dir.h"
#include "update/install.h"
#include "update_packages.h"

namespace {

namespace fs = std::filesystem;
using namespace quolta::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t program_size = 64 << 20;
constexpr int kills = 30;

pid_t start_installation(const Bytes& package, const fs::path& target) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto installed = quolta::update::install_package(package, target, quolta::update::PackageFormat::appimage);
    ::_exit(installed ? 0 : 1);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The rounds; returns a report that ends in "ok" or names the round that found a broken program.
std::string kill_installations(const fs::path& base) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", base.c_str(), "tmpfs", 0, "mode=0700") != 0)
    return std::string("cannot mount a private tmpfs: ") + std::strerror(errno);
  const fs::path tmp = base / "tmp";
  const fs::path target = base / "apps" / "Quolta.AppImage";
  fs::create_directories(tmp);
  fs::create_directories(target.parent_path());
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base / "no-cache").c_str(), 1);
  const Bytes old_program = fake_program(program_size, 1);
  const Bytes new_program = fake_program(program_size, 2);
  constexpr mode_t mode = 0750;
  std::ostringstream report;

  // One undisturbed installation shows how long it takes here, so that the kills spread over it.
  write_bytes(target, old_program, mode);
  const auto started = Clock::now();
  if (wait_for(start_installation(new_program, target)) != 0 || read_bytes(target) != new_program)
    return "the undisturbed installation failed";
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, duration.count());
  int found_old = 0;
  int found_new = 0;
  for (int round = 0; round < kills; ++round) {
    fs::remove(target);
    write_bytes(target, old_program, mode);
    fs::remove_all(tmp);  // staging directories left by the previous kill
    fs::create_directories(tmp);

    const auto delay = std::chrono::microseconds(delay_us(random));
    pid_t installer = start_installation(new_program, target);
    std::this_thread::sleep_for(delay);
    ::kill(installer, SIGKILL);
    wait_for(installer);

    struct stat status {};
    const std::string when = "after a kill at " + std::to_string(delay.count()) + " us (seed " +
                             std::to_string(seed) + "): ";
    if (::stat(target.c_str(), &status) != 0) return when + "the program is missing";
    const Bytes now = read_bytes(target);
    const bool is_old = now == old_program;
    if (!is_old && now != new_program)
      return when + "a program of " + std::to_string(now.size()) + " bytes, neither old nor new";
    if ((status.st_mode & 07777) != mode) return when + "the program's mode changed";
    (is_old ? found_old : found_new)++;
  }
  report << "one installation of " << (program_size >> 20) << " MiB on tmpfs: " << duration.count() / 1000
         << " ms; " << kills << " kills (seed " << seed << "): old program " << found_old << " times, new "
         << found_new << " times\nok";
  return report.str();
}

TEST(InstallCrashSafety, AKillAtAnyMomentLeavesTheOldOrTheNewProgram) {
  TempDir base;
  ChildResult child = run_in_child([&] { return kill_installations(base.path()); });
  ASSERT_TRUE(child.exited_cleanly()) << child.report;
  ASSERT_TRUE(child.report.ends_with("\nok")) << child.report;
  std::cout << child.report.substr(0, child.report.size() - 3) << "\n";
}

}  // namespace
