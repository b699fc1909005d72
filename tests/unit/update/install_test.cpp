// File replacement of the installed AppImage: plain and compressed packages, the errors that
// leave the old program in place, package recognition and the staging locations.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "in_child.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "update/install.h"
#include "update/package_kind.h"
#include "update/staging.h"
#include "update_packages.h"

namespace {

namespace fs = std::filesystem;
using namespace quolta::testing;
using quolta::update::install_package;
using quolta::update::PackageFormat;
using quolta::update::PackageKind;
using Kind = ArchiveEntry::Kind;

// Pads the magic with zeros up to the size, or cuts it when the size is smaller, so the copy never
// runs past the buffer. The size is the whole length, not the padding: three magic bytes with size
// 3 get no padding at all.
Bytes with_magic(std::initializer_list<std::uint8_t> magic, std::size_t size) {
  Bytes bytes(size, 0);
  std::copy_n(magic.begin(), std::min(magic.size(), size), bytes.begin());
  return bytes;
}

TEST(PackageKind, IsRecognisedByItsFirstBytesAndSize) {
  struct Case {
    const char* name;
    Bytes bytes;
    PackageKind kind;
  };
  // The sizes sit on both sides of each limit: 53 and 52 bytes for ELF, 97 and 96 for RPM, 21 and
  // 20 for the Debian magic. For gzip the third byte, the compression method, must be there and be
  // 8, so the two-byte magic alone is not enough.
  const Case cases[] = {
      {"ELF of 53 bytes", with_magic({0x7F, 'E', 'L', 'F'}, 53), PackageKind::plain_appimage},
      {"ELF of only 52 bytes", with_magic({0x7F, 'E', 'L', 'F'}, 52), PackageKind::unknown},
      {"gzip with deflate, 3 bytes", with_magic({0x1F, 0x8B, 0x08}, 3), PackageKind::compressed_appimage},
      {"gzip magic alone", with_magic({0x1F, 0x8B}, 2), PackageKind::unknown},
      {"gzip with another method", with_magic({0x1F, 0x8B, 0x09}, 100), PackageKind::unknown},
      {"Debian package, 21 bytes", to_bytes("!<arch>\ndebian-binary"), PackageKind::deb},
      {"Debian magic cut at 20 bytes", to_bytes("!<arch>\ndebian-binar"), PackageKind::unknown},
      {"another ar archive", to_bytes("!<arch>\ncontrol.tar.gz/ 0  0"), PackageKind::unknown},
      {"RPM of 97 bytes", with_magic({0xED, 0xAB, 0xEE, 0xDB}, 97), PackageKind::rpm},
      {"RPM of only 96 bytes", with_magic({0xED, 0xAB, 0xEE, 0xDB}, 96), PackageKind::unknown},
      {"Windows executable", with_magic({'M', 'Z'}, 4096), PackageKind::unknown},
      {"empty", {}, PackageKind::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(quolta::update::recognise_package(c.bytes), c.kind) << c.name;
}

TEST(StagingLocations, FollowTheEnvironmentInOrder) {
  TempDir dir;
  const fs::path cache = dir / "cache";
  const fs::path home = dir / "home";
  const fs::path bare_home = dir / "bare-home";
  // The cache directories must really exist, because a missing one is left out of the result.
  // TMPDIR is not checked that way: the cases expect "/t" back although the test never creates it.
  fs::create_directories(cache);
  fs::create_directories(home / ".cache");
  fs::create_directories(bare_home);
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    // An empty optional means the variable is unset, which is a different case from one set to an
    // empty string.
    Env tmpdir, xdg_cache_home, home;
    fs::path target;
    std::vector<fs::path> expected;
  };
  // An unset or relative XDG_CACHE_HOME falls back to .cache in the home directory, but an
  // absolute one that does not exist is dropped with no fallback. The last entry is the target's
  // directory: "." for a bare file name, and none for "/", which has no file name to replace.
  const Case cases[] = {
      {"all three", "/var/tmp/x", cache, home, "/opt/apps/Quolta.AppImage", {"/var/tmp/x", cache, "/opt/apps"}},
      {"TMPDIR unset", std::nullopt, cache, home, "/opt/Q.AppImage", {"/tmp", cache, "/opt"}},
      {"TMPDIR empty", "", cache, home, "/opt/Q.AppImage", {"/tmp", cache, "/opt"}},
      {"XDG_CACHE_HOME unset", "/t", std::nullopt, home, "/opt/Q.AppImage", {"/t", home / ".cache", "/opt"}},
      {"XDG_CACHE_HOME relative", "/t", "rel/cache", home, "/opt/Q.AppImage", {"/t", home / ".cache", "/opt"}},
      {"XDG_CACHE_HOME missing", "/t", (dir / "nowhere").string(), home, "/opt/Q.AppImage", {"/t", "/opt"}},
      {"home without .cache", "/t", std::nullopt, bare_home, "/opt/Q.AppImage", {"/t", "/opt"}},
      {"bare file name", "/t", cache, home, "Quolta.AppImage", {"/t", cache, "."}},
      {"root directory", "/t", cache, home, "/", {"/t", cache}},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    // Unsetting matters as much as setting: otherwise a value from the environment that runs the
    // tests would decide the cases that expect the variable to be absent.
    auto apply = [&env](const char* name, const Env& value) {
      if (value) env.set(name, *value);
      else env.unset(name);
    };
    apply("TMPDIR", c.tmpdir);
    apply("XDG_CACHE_HOME", c.xdg_cache_home);
    apply("HOME", c.home);
    EXPECT_EQ(quolta::update::staging_locations(c.target), c.expected) << c.name;
  }
}

// Together these tell what happened to a file: a new inode means it was replaced, a link count
// above one means a hard link was left behind, and a changed status time means that even its
// metadata was touched.
struct FileState {
  ino_t inode;
  off_t size;
  mode_t mode;
  nlink_t links;
  timespec changed;
  timespec modified;
};

// lstat does not follow symbolic links, so a link put in the program's place would show as a link
// and fail the regular-file check. A missing file throws, which ends the test instead of comparing
// made-up values.
FileState state_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return {status.st_ino, status.st_size, status.st_mode, status.st_nlink, status.st_ctim, status.st_mtim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A program installed at apps/Quolta.AppImage, TMPDIR on the same file system, no cache directory.
class AppImageReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(apps);
    env.set("TMPDIR", tmp.string());
    // This directory and the home below are never created, so staging can use only TMPDIR and the
    // program's own directory.
    env.set("XDG_CACHE_HOME", (dir / "no-cache").string());
    env.set("HOME", (dir / "home").string());
  }

  // The old file is removed first, so each case starts with a new file: owner, links and mode of
  // the previous case do not carry over. Removing a file that is not there is no error, which the
  // first case relies on.
  void install_old_program(mode_t mode) {
    fs::remove(target);
    write_bytes(target, old_program, mode);
  }

  quolta::common::Result<void> install(const Bytes& package) {
    return install_package(package, target, PackageFormat::appimage);
  }

  // Nothing but the program in its directory, no staging directory anywhere.
  void expect_no_leftovers(const char* name) {
    EXPECT_EQ(staging_leftovers(tmp), std::vector<std::string>{}) << name;
    // The program's own directory is the last staging location, so a leftover there would appear
    // as a second entry. The comparison also fails when the program itself is missing.
    std::vector<fs::path> in_apps;
    for (const auto& entry : fs::directory_iterator(apps)) in_apps.push_back(entry.path());
    EXPECT_EQ(in_apps, std::vector<fs::path>{target}) << name;
  }

  // Must stay the first of these members: tmp and apps are built from it, and target from apps, in
  // declaration order.
  TempDir dir;
  ScopedEnv env;
  const fs::path tmp = dir / "tmp";
  const fs::path apps = dir / "apps";
  const fs::path target = apps / "Quolta.AppImage";
  const Bytes old_program = fake_program(4096, 1);
};

TEST_F(AppImageReplacement, PutsTheNewProgramInPlace) {
  const Bytes plain = fake_program(8192, 2);
  // The literal is split after \x7F because a hex escape takes every hex digit that follows;
  // written in one piece, the E of ELF would become part of the escape.
  const std::string packed = "\x7F" "ELF the new program from the archive";
  const std::string second = "\x7F" "ELF a later AppImage entry";
  struct Case {
    const char* name;
    Bytes package;
    mode_t old_mode;
    Bytes expected;
    mode_t expected_mode;
  };
  // The old modes differ from the expected ones in the archive cases, so a mode kept by mistake
  // would show. If a later matching entry won, both content and mode (0700) would be wrong. In the
  // last case 04755 loses its set-user-ID bit and becomes 0755, and the directory and the symbolic
  // link are passed over although their names match.
  const Case cases[] = {
      {"plain AppImage keeps the old mode", plain, 0751, plain, 0751},
      {"compressed AppImage takes the archive's mode",
       make_tar_gz({{"docs/README", Kind::file, "read me", 0644},
                    {"Quolta_1.2.0_amd64.AppImage", Kind::file, packed, 0755},
                    {"other.AppImage", Kind::file, second, 0700}}),
       0700, to_bytes(packed), 0755},
      {"compressed: the first regular file, read/write/execute bits only",
       make_tar_gz({{"dir.AppImage", Kind::directory},
                    {"link.AppImage", Kind::symlink, "/etc/passwd"},
                    {"nested/real.AppImage", Kind::file, packed, 04755}}),
       0700, to_bytes(packed), 0755},
  };
  for (const Case& c : cases) {
    install_old_program(c.old_mode);
    auto installed = install(c.package);
    ASSERT_TRUE(installed) << c.name << ": " << installed.error().message;
    FileState after = state_of(target);
    EXPECT_TRUE(S_ISREG(after.mode)) << c.name;
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so a
    // 04755 taken over unchanged would not pass as 0755.
    EXPECT_EQ(after.mode & 07777, c.expected_mode) << c.name;
    EXPECT_TRUE(read_bytes(target) == c.expected) << c.name;
    expect_no_leftovers(c.name);
  }
}

TEST_F(AppImageReplacement, FailureLeavesTheOldProgram) {
  // The entry is 1048576 bytes of "x" plus 4 bytes of "tail", so that half of the compressed data
  // ends inside the program: the entry is found by its name, but its content cannot be read to the
  // end.
  Bytes big_entry = make_tar_gz({{"Quolta.AppImage", Kind::file, std::string(1 << 20, 'x') + "tail", 0755}});
  Bytes truncated(big_entry.begin(), big_entry.begin() + static_cast<std::ptrdiff_t>(big_entry.size() / 2));
  const std::string any_archive_error;  // the archive reader's own wording
  struct Case {
    const char* name;
    Bytes package;
    std::string message;
    bool untouched;  // not even linked to: no staging was attempted
  };
  // The first three packages are refused by their kind, before staging; a proper Debian package is
  // among them because the format asked for is an AppImage. The others pass as gzip and fail only
  // while the archive is read. The name match is case-sensitive, and a name that is nothing but
  // ".AppImage" does not count.
  const Case cases[] = {
      {"neither ELF nor gzip", to_bytes("#!/bin/sh\necho not an AppImage, but long enough to be one\n"),
       "invalid updater binary format", true},
      {"ELF of 52 bytes", with_magic({0x7F, 'E', 'L', 'F'}, 52), "invalid updater binary format", true},
      {"a Debian package", to_bytes("!<arch>\ndebian-binary   1342943816  0     0     100644  4"),
       "invalid updater binary format", true},
      {"archive with a lower-case appimage only",
       make_tar_gz({{"Quolta.appimage", Kind::file, "\x7F" "ELF lower case", 0755}}),
       "binary for the current target not found in the archive", false},
      {"archive with a hidden .AppImage only", make_tar_gz({{".AppImage", Kind::file, "\x7F" "ELF hidden", 0755}}),
       "binary for the current target not found in the archive", false},
      {"gzip that is no tar archive", with_magic({0x1F, 0x8B, 0x08}, 64),
       "binary for the current target not found in the archive", false},
      {"archive cut in the middle of the program", truncated, any_archive_error, false},
  };
  for (const Case& c : cases) {
    install_old_program(0755);
    FileState before = state_of(target);
    auto installed = install(c.package);
    ASSERT_FALSE(installed) << c.name;
    // For the cut archive the exact wording is left open, but the error must not be the one for a
    // missing entry: that would mean the broken content had been taken for an archive without the
    // program.
    if (c.message == any_archive_error) {
      EXPECT_FALSE(installed.error().message.empty()) << c.name;
      EXPECT_NE(installed.error().message, "binary for the current target not found in the archive") << c.name;
    } else {
      EXPECT_EQ(installed.error().message, c.message) << c.name;
    }
    FileState after = state_of(target);
    // The same inode means that this is the original file, perhaps moved away and back by renames,
    // and not a copy with the same bytes.
    EXPECT_EQ(after.inode, before.inode) << c.name;
    EXPECT_EQ(after.mode, before.mode) << c.name;
    // A backup made as a hard link would raise the count to 2 until it is removed.
    EXPECT_EQ(after.links, 1u) << c.name;
    EXPECT_TRUE(read_bytes(target) == old_program) << c.name;
    if (c.untouched) {
      // Adding a hard link updates a file's status change time even if the link is removed again,
      // so an equal time shows that the installation stopped before it made a backup.
      EXPECT_TRUE(same_time(after.changed, before.changed)) << c.name;
    }
    expect_no_leftovers(c.name);
  }
}

// The fixture creates the directory but not the program, and the package itself is a good one, so
// the error can only come from the absent target.
TEST_F(AppImageReplacement, MissingTargetIsAnOsError) {
  auto installed = install(fake_program(1024, 3));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(staging_leftovers(tmp), std::vector<std::string>{});
}

// The program's directory may not be written by the user who runs it: the rename into place is
// refused with the OS permission error. Runs as `nobody` in a child (the tests run as root).
TEST_F(AppImageReplacement, UnwritableDirectoryRefusesWithThePermissionError) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The child needs search permission on the parent directory to reach tmp and apps at all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The user must be able to stage in TMPDIR, so that the refusal comes from the program's
  // directory and not from an earlier step.
  ASSERT_EQ(::chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(apps.c_str(), 0755), 0);  // owned by root
  struct Case {
    const char* name;
    uid_t owner;  // another owner than the user makes the kernel refuse a hard link to it
  };
  const Case cases[] = {{"program owned by the user", nobody->pw_uid}, {"program owned by root", 0}};
  for (const Case& c : cases) {
    install_old_program(0755);
    // The owner is set anew in each round because install_old_program creates a new file.
    ASSERT_EQ(::chown(target.c_str(), c.owner, 0), 0);
    FileState before = state_of(target);
    ChildResult child = run_in_child([&]() -> std::string {
      // The order is fixed: groups can be changed only while the process is still root, so setuid
      // has to come last. Doing this in a child keeps the test process itself privileged for the
      // checks and the next case.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        return "cannot become nobody";
      auto installed = install(fake_program(4096, 4));
      return installed ? "installed" : installed.error().message;
    });
    ASSERT_TRUE(child.exited_cleanly()) << c.name << ": " << child.report;
    // Both owners must give the same error, so a refused hard link must not surface as a different
    // failure.
    EXPECT_EQ(child.report, "Permission denied (os error 13)") << c.name;
    FileState after = state_of(target);
    EXPECT_EQ(after.inode, before.inode) << c.name;
    EXPECT_EQ(after.links, 1u) << c.name;
    EXPECT_TRUE(read_bytes(target) == old_program) << c.name;
    // This runs in the parent as root and covers what the child left behind: it had to clear its
    // staging directory as the unprivileged user.
    expect_no_leftovers(c.name);
  }
}

}  // namespace
