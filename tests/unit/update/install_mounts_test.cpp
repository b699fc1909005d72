// The AppImage replacement across file systems, each case in a private mount namespace of a
// forked child (the tests run as root): which staging locations are tried, in which order, and
// what happens when none is on the program's file system. inotify shows every staging directory
// the installation creates, even those it removes at once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "in_child.h"
#include "temp_dir.h"
#include "update/install.h"
#include "update/trial.h"
#include "update_packages.h"

namespace {

namespace fs = std::filesystem;
using namespace quolta::testing;
using quolta::update::install_package;
using quolta::update::PackageFormat;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void enter_private_mount_namespace() {
  check(::unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount --make-rprivate /");
}

void mount_tmpfs(const fs::path& at) {
  fs::create_directories(at);
  check(::mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount tmpfs " + at.string());
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

// Watches directories for staging directories being created in them.
class StagingWatch {
 public:
  StagingWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { check(fd_ >= 0, "inotify_init1"); }
  ~StagingWatch() { ::close(fd_); }

  void watch(const fs::path& directory, const std::string& label) {
    int wd = ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_ONLYDIR);
    check(wd >= 0, "inotify_add_watch " + directory.string());
    labels_[wd] = label;
  }

  // The labels of the directories a staging directory was created in, in order.
  std::vector<std::string> created_in() {
    std::vector<std::string> found;
    alignas(inotify_event) char buffer[1 << 14];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if ((event->mask & IN_ISDIR) && event->len > 0 && std::string(event->name).starts_with("quolta-update-"))
          found.push_back(labels_[event->wd]);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return found;
  }

 private:
  int fd_;
  std::map<int, std::string> labels_;
};

struct Layout {
  const char* name;
  std::vector<std::string> own_file_systems;  // directories that get a tmpfs of their own
  std::string second_mount_of;                // if set, "tmp" is a bind mount of this directory
  std::string target;
  bool target_file_system_read_only;
  std::vector<std::string> expected_staging;  // where staging directories are created, in order
  std::string expected_result;
};

// TMPDIR is "tmp", the cache directory "home/.cache"; paths are relative to the test directory.
std::string run_layout(const fs::path& base, const Layout& layout, const Bytes& old_program, const Bytes& package) {
  enter_private_mount_namespace();
  for (const auto& name : layout.own_file_systems) mount_tmpfs(base / name);
  if (!layout.second_mount_of.empty()) {
    fs::create_directories(base / layout.second_mount_of);
    fs::create_directories(base / "tmp");
    check(::mount((base / layout.second_mount_of).c_str(), (base / "tmp").c_str(), nullptr, MS_BIND, nullptr) == 0,
          "bind mount");
  }
  const fs::path target = base / layout.target;
  fs::create_directories(base / "tmp");
  fs::create_directories(base / "home/.cache");
  fs::create_directories(target.parent_path());
  write_bytes(target, old_program, 0751);
  if (layout.target_file_system_read_only) {
    const fs::path mount_point = base / layout.own_file_systems.back();
    check(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0, "remount ro");
  }
  ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");

  StagingWatch watch;
  watch.watch(base / "tmp", "tmp");
  watch.watch(base / "home/.cache", "home/.cache");
  watch.watch(target.parent_path(), "target's directory");
  auto installed = install_package(package, target, PackageFormat::appimage);

  struct stat status {};
  ::stat(target.c_str(), &status);
  const Bytes now = read_bytes(target);
  std::vector<std::string> leftovers;
  for (const fs::path& location : {base / "tmp", base / "home/.cache", target.parent_path()})
    for (const auto& name : staging_leftovers(location)) leftovers.push_back(name);

  std::ostringstream report;
  report << "result: " << (installed ? "installed" : installed.error().message) << "\n"
         << "staging created in: " << joined(watch.created_in()) << "\n"
         << "target: " << (now == package ? "new" : now == old_program ? "old" : "other") << ", mode " << std::oct
         << (status.st_mode & 07777) << "\n"
         << "leftovers: " << joined(leftovers) << "\n";
  return report.str();
}

TEST(InstallAcrossFileSystems, StagesOnTheProgramsFileSystemInLocationOrder) {
  const Bytes old_program = fake_program(1 << 16, 1);
  const Bytes package = fake_program(1 << 17, 2);
  const Layout layouts[] = {
      {"program in the home directory, /tmp a tmpfs of its own", {"tmp", "home"}, "", "home/Applications/Q.AppImage",
       false, {"tmp", "home/.cache"}, "installed"},
      {"program on a disk of its own", {"tmp", "home", "disk"}, "", "disk/Q.AppImage", false,
       {"tmp", "home/.cache", "target's directory"}, "installed"},
      // Same device number, other mount: the kernel refuses links and renames between them.
      {"TMPDIR a second mount of the program's file system", {"home", "disk"}, "disk/shared", "disk/apps/Q.AppImage",
       false, {"tmp", "home/.cache", "target's directory"}, "installed"},
      {"no location on the program's file system", {"tmp", "home", "disk"}, "", "disk/Q.AppImage", true,
       {"tmp", "home/.cache"}, "temp directory is not on the same mount point as the app"},
  };
  for (const Layout& layout : layouts) {
    TempDir base;
    ChildResult child = run_in_child([&] { return run_layout(base.path(), layout, old_program, package); });
    ASSERT_TRUE(child.exited_cleanly()) << layout.name << ": " << child.report;
    const bool installed = layout.expected_result == "installed";
    EXPECT_EQ(child.report, "result: " + layout.expected_result + "\n" +
                                "staging created in: " + joined(layout.expected_staging) + "\n" +
                                "target: " + (installed ? "new" : "old") + ", mode 751\n" + "leftovers: none\n")
        << layout.name;
  }
}

// The one case that still needs the restore: the rename into place is refused and the program is
// gone (someone removed it meanwhile). A fanotify permission event holds the installation when it
// creates its new file; meanwhile the program is deleted and its directory made read-only. The old
// program cannot be put back either, so it stays in its staging directory and the message says where.
std::string run_vanishing_target(const fs::path& base, const Bytes& old_program, const Bytes& package) {
  const passwd* nobody = ::getpwnam("nobody");
  check(nobody != nullptr, "getpwnam nobody");
  enter_private_mount_namespace();
  check(::chmod(base.c_str(), 0755) == 0, "chmod");
  const fs::path disk = base / "disk";
  mount_tmpfs(disk);
  const fs::path tmp = disk / "tmp";
  const fs::path apps = disk / "apps";
  const fs::path target = apps / "Q.AppImage";
  fs::create_directories(tmp);
  fs::create_directories(apps);
  write_bytes(target, old_program, 0755);
  for (const fs::path& path : {tmp, apps, target}) check(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0, "chown");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base / "no-cache").c_str(), 1);

  int events = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  check(events >= 0, "fanotify_init");
  check(::fanotify_mark(events, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, disk.c_str()) == 0,
        "fanotify_mark");

  int result_pipe[2];
  check(::pipe(result_pipe) == 0, "pipe");
  pid_t installer = ::fork();
  if (installer == 0) {
    ::close(result_pipe[0]);
    std::string result = "cannot become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      auto installed = install_package(package, target, PackageFormat::appimage);
      result = installed ? "installed" : installed.error().message;
    }
    (void)!::write(result_pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(result_pipe[1]);

  bool pulled_away = false;
  std::string result;
  for (bool running = true; running;) {
    pollfd polled[2] = {{events, POLLIN, 0}, {result_pipe[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) continue;
    if (polled[0].revents & POLLIN) {
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t n = ::read(events, buffer, sizeof buffer);
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
           event = FAN_EVENT_NEXT(event, n)) {
        char link[64];
        char path[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
        (void)!::readlink(link, path, sizeof path - 1);
        // The first file opened in a staging directory is the new program being written.
        if (!pulled_away && std::string(path).starts_with((tmp / "quolta-update-").string())) {
          fs::remove(target);
          ::chmod(apps.c_str(), 0555);
          pulled_away = true;
        }
        fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(events, &allow, sizeof allow);
        ::close(event->fd);
      }
    }
    if (polled[1].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t n = ::read(result_pipe[0], buffer, sizeof buffer);
      if (n > 0) result.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) running = false;
    }
  }
  ::waitpid(installer, nullptr, 0);
  ::close(events);  // before this process opens anything on the watched mount itself

  std::ostringstream report;
  const std::vector<std::string> kept = staging_leftovers(tmp);
  const fs::path backup = kept.size() == 1 ? tmp / kept[0] / "current_app.AppImage" : fs::path();
  report << "pulled away: " << pulled_away << "\n"
         << "result: " << result << "\n"
         << "target exists: " << fs::exists(target) << "\n"
         << "kept: " << (!backup.empty() && fs::exists(backup) && read_bytes(backup) == old_program ? "old program" : "nothing")
         << "\nbackup path: " << backup.string() << "\n";
  return report.str();
}

TEST(InstallAcrossFileSystems, KeepsTheOldProgramWhenItCannotBePutBack) {
  TempDir base;
  const Bytes old_program = fake_program(1 << 16, 1);
  const Bytes package = fake_program(1 << 16, 2);
  ChildResult child = run_in_child([&] { return run_vanishing_target(base.path(), old_program, package); });
  ASSERT_TRUE(child.exited_cleanly()) << child.report;
  const std::string marker = "backup path: ";
  const std::string backup = child.report.substr(child.report.find(marker) + marker.size());
  ASSERT_FALSE(backup.empty() || backup == "\n") << child.report;
  EXPECT_EQ(child.report,
            "pulled away: 1\n"
            "result: failed to install the update and to restore the previous app, which was left at " + backup +
                "target exists: 0\n"
                "kept: old program\n" + marker + backup);
}

// An update on trial stages its program where a rename can later put it in place: with TMPDIR a
// second mount of the program's file system (same device number, but renames between mounts are
// refused), in the program's own directory; the program is not touched.
TEST(InstallAcrossFileSystems, AStagedProgramWaitsOnTheProgramsMount) {
  const Bytes old_program = fake_program(1 << 16, 1);
  const Bytes package = fake_program(1 << 17, 2);
  TempDir base;
  ChildResult child = run_in_child([&]() -> std::string {
    enter_private_mount_namespace();
    mount_tmpfs(base / "disk");
    fs::create_directories(base / "disk/shared");
    fs::create_directories(base / "tmp");
    check(::mount((base / "disk/shared").c_str(), (base / "tmp").c_str(), nullptr, MS_BIND, nullptr) == 0, "bind");
    const fs::path target = base / "disk/apps/Q.AppImage";
    fs::create_directories(target.parent_path());
    write_bytes(target, old_program, 0751);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base / "no-cache").c_str(), 1);
    auto staged = quolta::update::stage_program(package, target);
    if (!staged) return "not staged: " + staged.error().message;
    std::string report = "staged in " + fs::relative(staged->program.parent_path().parent_path(), base.path()).string();
    report += read_bytes(target) == old_program ? ", program untouched" : ", program changed";
    report += read_bytes(staged->program) == package ? ", package staged" : ", package wrong";
    return report;
  });
  ASSERT_TRUE(child.exited_cleanly()) << child.report;
  EXPECT_EQ(child.report, "staged in disk/apps, program untouched, package staged");
}

// An ordinary user's update of an AppImage in a folder only root may change: refused before
// anything is staged, as a plain installation's rename would be, and nothing is left behind.
TEST(InstallAcrossFileSystems, AProgramInAFolderTheUserMayNotChangeIsNotStaged) {
  const Bytes old_program = fake_program(1 << 12, 1);
  TempDir base;
  ChildResult child = run_in_child([&]() -> std::string {
    const passwd* nobody = ::getpwnam("nobody");
    check(nobody != nullptr, "getpwnam nobody");
    check(::chmod(base.path().c_str(), 0755) == 0, "chmod");
    const fs::path tmp = base / "tmp";
    const fs::path target = base / "apps/Q.AppImage";
    fs::create_directories(tmp);
    fs::create_directories(target.parent_path());
    write_bytes(target, old_program, 0755);
    check(::chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid) == 0, "chown");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base / "no-cache").c_str(), 1);
    check(::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0, "setuid");
    auto staged = quolta::update::stage_program(fake_program(1 << 12, 2), target);
    return (staged ? std::string("staged") : staged.error().message) + "; leftovers: " + joined(staging_leftovers(tmp));
  });
  ASSERT_TRUE(child.exited_cleanly()) << child.report;
  EXPECT_EQ(child.report, "Permission denied (os error 13); leftovers: none");
}

}  // namespace
