// An update on trial: the previous program kept beside the new one and put back byte for
// byte, or removed; the kept path a new program may be handed; the failed version's file.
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

class KeptProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "apps");
    env.set("TMPDIR", (dir / "tmp").string());
    env.unset("XDG_CACHE_HOME");
    env.set("HOME", (dir / "home").string());
    write_bytes(target, old_program, 0751);
  }

  mode_t target_mode() const {
    struct stat status {};
    ::stat(target.c_str(), &status);
    return status.st_mode & 07777;
  }

  TempDir dir;
  ScopedEnv env;
  const fs::path target = dir / "apps" / "Quolta.AppImage";
  const Bytes old_program = fake_program(4096, 1);
  const Bytes new_program = fake_program(6000, 2);
};

TEST_F(KeptProgramTest, RestoringPutsThePreviousProgramBackWithItsModeAndLeavesNothing) {
  auto kept = install_keeping_previous(new_program, target);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(read_bytes(target), new_program);
  EXPECT_EQ(read_bytes(kept->kept), old_program);
  EXPECT_EQ(kept_program_path(kept->kept.string()), kept->kept);

  ASSERT_TRUE(restore_previous(*kept));
  EXPECT_EQ(read_bytes(target), old_program);
  EXPECT_EQ(target_mode(), 0751u);
  EXPECT_TRUE(staging_leftovers(dir / "tmp").empty());
  EXPECT_FALSE(restore_previous(*kept)) << "nothing left to put back";
}

TEST_F(KeptProgramTest, DiscardingRemovesTheKeptProgramAndItsDirectory) {
  auto kept = install_keeping_previous(new_program, target);
  ASSERT_TRUE(kept) << kept.error().message;
  discard_previous(kept->kept);
  EXPECT_EQ(read_bytes(target), new_program);
  EXPECT_EQ(target_mode(), 0751u);
  EXPECT_TRUE(staging_leftovers(dir / "tmp").empty());
  discard_previous(kept->kept);  // already gone: nothing happens
}

TEST_F(KeptProgramTest, OnlyAKeptProgramInAPrivateStagingDirectoryIsTakenFromTheNewProgram) {
  fs::create_directories(dir / "tmp" / "quolta-update-abc123");
  fs::permissions(dir / "tmp" / "quolta-update-abc123", fs::perms::owner_all);
  fs::create_directories(dir / "tmp" / "quolta-update-open");
  fs::permissions(dir / "tmp" / "quolta-update-open", fs::perms(0755));
  fs::create_directories(dir / "tmp" / "elsewhere");
  const fs::path good = dir / "tmp" / "quolta-update-abc123" / "current_app.AppImage";
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {good.string(), true},
      {"quolta-update-abc123/current_app.AppImage", false},
      {(dir / "tmp" / "quolta-update-abc123" / "other").string(), false},
      {(dir / "tmp" / "quolta-update-open" / "current_app.AppImage").string(), false},
      {(dir / "tmp" / "elsewhere" / "current_app.AppImage").string(), false},
      {(dir / "tmp" / "quolta-update-missing" / "current_app.AppImage").string(), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_program_path(c.text).has_value(), c.taken) << c.text;
}

TEST(FailedVersion, IsRememberedPrivatelyAndForgotten) {
  TempDir dir;
  const fs::path data = dir / "data" / "com.quolta.desktop";
  EXPECT_EQ(failed_version(data), std::nullopt);
  ASSERT_TRUE(remember_failed_version(data, "1.1.6"));
  EXPECT_EQ(failed_version(data), "1.1.6");
  struct stat status {};
  ASSERT_EQ(::stat((data / "update-failed-version").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_TRUE(remember_failed_version(data, "1.2.0"));
  EXPECT_EQ(failed_version(data), "1.2.0");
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
    std::ofstream(dir / "update-failed-version") << c.content;
    EXPECT_EQ(failed_version(dir.path()), c.read) << c.name;
  }
}

}  // namespace
