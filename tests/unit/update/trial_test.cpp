// An update on trial: the new program staged beside the target until its commit, the staged
// paths a new program may be handed, abandoned staging directories, the failed version's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "scoped_env.h"
#include "temp_dir.h"
#include "update/trial.h"
#include "update_packages.h"

namespace {

namespace fs = std::filesystem;
using namespace quolta::testing;
using namespace quolta::update;

class StagedProgramTest : public ::testing::Test {
 protected:
  // TMPDIR points into the test's own directory, so staging happens under dir / "tmp" and the
  // tests can look for leftovers there. The odd mode 0751 makes a copied mode recognisable: a file
  // created with usual defaults would come out as 0644 or 0755.
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "apps");
    env.set("TMPDIR", (dir / "tmp").string());
    env.unset("XDG_CACHE_HOME");
    env.set("HOME", (dir / "home").string());
    write_bytes(target, old_program, 0751);
  }

  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits,
  // so a regular file with mode 0751 compares equal to 0751.
  static mode_t mode_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
  }

  // A staging directory as a killed installation leaves it: private, unlocked.
  fs::path abandoned(const std::string& name, fs::perms perms = fs::perms::owner_all) {
    const fs::path path = dir / "tmp" / name;
    fs::create_directories(path);
    write_bytes(path / "new_app.AppImage", new_program, 0751);
    // Set last and explicitly, because the mode given by create_directories depends on the umask,
    // and the tests tell private (0700) from shared (0755) directories by exactly these bits.
    fs::permissions(path, perms);
    return path;
  }

  // The order matters: members are initialised as declared, and target is built from dir. On the
  // way out env is destroyed before dir.
  TempDir dir;
  ScopedEnv env;
  const fs::path target = dir / "apps" / "Quolta.AppImage";
  const Bytes old_program = fake_program(4096, 1);
  const Bytes new_program = fake_program(6000, 2);
};

TEST_F(StagedProgramTest, TheTargetKeepsThePreviousProgramUntilTheCommit) {
  auto staged = stage_program(new_program, target);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(read_bytes(target), old_program);
  EXPECT_EQ(read_bytes(staged->program), new_program);
  EXPECT_EQ(mode_of(staged->program), 0751u) << "it runs from there with the target's mode";
  // The program lies directly in its staging directory, and that directory lies directly in
  // TMPDIR.
  EXPECT_EQ(staged->program.parent_path().parent_path(), dir / "tmp");

  // Both processes commit; the second finds the work done.
  ASSERT_TRUE(commit_staged_program(staged->program, staged->target));
  ASSERT_TRUE(commit_staged_program(staged->program, staged->target));
  EXPECT_EQ(read_bytes(target), new_program);
  EXPECT_EQ(mode_of(target), 0751u);
  // staged is still in scope here, so it is the commit that has cleared the staging directory, not
  // the end of the holder.
  EXPECT_TRUE(staging_leftovers(dir / "tmp").empty());
}

TEST_F(StagedProgramTest, AStagedProgramNotCommittedGoesWithItsHolder) {
  {
    // The inner block ends the life of staged before the checks below; without it the staging
    // directory would still be in use when leftovers are counted.
    auto staged = stage_program(new_program, target);
    ASSERT_TRUE(staged) << staged.error().message;
  }
  EXPECT_EQ(read_bytes(target), old_program);
  EXPECT_TRUE(staging_leftovers(dir / "tmp").empty());
}

TEST_F(StagedProgramTest, OnlyAStagedProgramInAPrivateStagingDirectoryIsTakenFromTheEnvironment) {
  const fs::path good = abandoned("quolta-update-abc123") / "new_app.AppImage";
  // Differs from the accepted directory in its mode and name ending; 0755 lets others read it,
  // which is enough to refuse it.
  const fs::path open = abandoned("quolta-update-open", fs::perms(0755)) / "new_app.AppImage";
  fs::create_directories(dir / "tmp" / "elsewhere");
  // The first row is accepted and the others break it in one place: a relative program path,
  // another file name, a shared directory, a directory without the staging name, a missing
  // directory, then a target that is a directory, missing or relative, and last two empty texts.
  const struct {
    std::string program, target;
    bool taken;
  } cases[] = {
      {good.string(), target.string(), true},
      {"quolta-update-abc123/new_app.AppImage", target.string(), false},
      {(good.parent_path() / "other").string(), target.string(), false},
      {open.string(), target.string(), false},
      {(dir / "tmp" / "elsewhere" / "new_app.AppImage").string(), target.string(), false},
      {(dir / "tmp" / "quolta-update-missing" / "new_app.AppImage").string(), target.string(), false},
      {good.string(), (dir / "apps").string(), false},
      {good.string(), (dir / "apps" / "missing").string(), false},
      {good.string(), "apps/Quolta.AppImage", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(staged_paths(c.program, c.target).has_value(), c.taken) << c.program << " " << c.target;
}

TEST_F(StagedProgramTest, AbandonedStagingDirectoriesAreRemovedAndLiveOnesKept) {
  // live has to stay in scope through both clean-ups: holding it is what marks its directory as in
  // use, while the ones made below have the same kind of name but no holder.
  auto live = stage_program(new_program, target);
  ASSERT_TRUE(live) << live.error().message;
  abandoned("quolta-update-killed");
  abandoned("quolta-update-deb-killed");
  abandoned("quolta-update-shared", fs::perms(0755));
  abandoned("unrelated");

  remove_abandoned_staging_dirs(target);
  EXPECT_TRUE(fs::exists(live->program)) << "a staging directory in use stays";
  EXPECT_FALSE(fs::exists(dir / "tmp" / "quolta-update-killed"));
  EXPECT_FALSE(fs::exists(dir / "tmp" / "quolta-update-deb-killed"));
  EXPECT_TRUE(fs::exists(dir / "tmp" / "quolta-update-shared")) << "not a private directory";
  EXPECT_TRUE(fs::exists(dir / "tmp" / "unrelated"));

  // While nothing is at the target, the previous program left in staging may be the only copy.
  const fs::path only_copy = abandoned("quolta-update-only");
  write_bytes(only_copy / "current_app.AppImage", old_program, 0751);
  // The same call that removed the killed directories above must now spare one, because the target
  // is gone and the old program exists in staging alone.
  fs::remove(target);
  remove_abandoned_staging_dirs(target);
  EXPECT_TRUE(fs::exists(only_copy / "current_app.AppImage"));
}

TEST(FailedVersion, IsRememberedPrivatelyAndForgotten) {
  TempDir dir;
  const fs::path data = dir / "data" / "com.quolta.desktop";
  // The data directory does not exist yet. Reading gives no version instead of an error, and
  // remembering creates the directories on the way.
  EXPECT_EQ(failed_version(data), std::nullopt);
  ASSERT_TRUE(remember_failed_version(data, "1.1.6"));
  EXPECT_EQ(failed_version(data), "1.1.6");
  struct stat status {};
  ASSERT_EQ(::stat((data / "update-failed-version").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_TRUE(remember_failed_version(data, "1.2.0"));
  EXPECT_EQ(failed_version(data), "1.2.0");
  // Counts the directory's entries: after two writes there is one, the version file itself, so the
  // second write replaced the first.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1) << "no temporary file left";
  forget_failed_version(data);
  EXPECT_EQ(failed_version(data), std::nullopt);
}

TEST(FailedVersion, ADamagedFileRemembersNothing) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
    std::optional<std::string> read;
  } cases[] = {
      {"white space around", " 1.1.6 \n", "1.1.6"},
      {"empty", "", std::nullopt},
      {"only white space", "\n\n", std::nullopt},
      {"far too long", std::string(4096, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    // Opening truncates the file, so a case does not see the content of the one before. The
    // unnamed stream is destroyed at the end of the statement, which flushes it before
    // failed_version reads.
    std::ofstream(dir / "update-failed-version") << c.content;
    EXPECT_EQ(failed_version(dir.path()), c.read) << c.name;
  }
}

}  // namespace
