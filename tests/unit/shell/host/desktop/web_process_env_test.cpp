// The web processes' caches: the variables that point GStreamer's registry and Mesa's shader
// cache into the client's own cache folder, the user's own choices kept, and the folder made
// private to its user.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "desktop/web_process_env.h"

namespace quolta::shell {
namespace {

const char* const variables[] = {"GST_REGISTRY", "GST_REGISTRY_1_0", "MESA_SHADER_CACHE_DIR"};

std::optional<std::string> value_of(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// GLib reads the user cache folder once per process, so every case shares it.
class WebProcessEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new testing::TempDir();
    ::setenv("XDG_CACHE_HOME", cache_->path().c_str(), 1);
    ASSERT_EQ(std::string(g_get_user_cache_dir()), cache_->path().string());
  }
  static void TearDownTestSuite() { delete cache_; }
  void SetUp() override {
    for (const char* name : variables) ::unsetenv(name);
  }
  static testing::TempDir* cache_;
};
testing::TempDir* WebProcessEnv::cache_ = nullptr;

std::string machine() {
  utsname system{};
  EXPECT_EQ(::uname(&system), 0);
  return system.machine;
}

TEST_F(WebProcessEnv, PointsTheCachesIntoTheClientsFolderAndKeepsTheUsersChoices) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> set;       // by the user before the start
    std::map<std::string, std::string> expected;  // "<folder>" stands for the client's folder
  };
  const std::string our_registry = "<folder>/gstreamer-registry." + machine() + ".bin";
  const Case cases[] = {
      {"nothing set", {}, {{"GST_REGISTRY", our_registry}, {"MESA_SHADER_CACHE_DIR", "<folder>"}}},
      {"a registry of the user's",
       {{"GST_REGISTRY", "/srv/gst/registry.bin"}},
       {{"GST_REGISTRY", "/srv/gst/registry.bin"}, {"MESA_SHADER_CACHE_DIR", "<folder>"}}},
      {"the registry GStreamer prefers, for the engine to bind",
       {{"GST_REGISTRY_1_0", "/srv/gst/preferred.bin"}},
       {{"GST_REGISTRY", "/srv/gst/preferred.bin"}, {"GST_REGISTRY_1_0", "/srv/gst/preferred.bin"}}},
      {"both registries kept as they are",
       {{"GST_REGISTRY", "/a.bin"}, {"GST_REGISTRY_1_0", "/b.bin"}},
       {{"GST_REGISTRY", "/a.bin"}, {"GST_REGISTRY_1_0", "/b.bin"}}},
      {"an empty registry counts as unset", {{"GST_REGISTRY", ""}}, {{"GST_REGISTRY", our_registry}}},
      {"a shader cache of the user's",
       {{"MESA_SHADER_CACHE_DIR", "/srv/shaders"}},
       {{"GST_REGISTRY", our_registry}, {"MESA_SHADER_CACHE_DIR", "/srv/shaders"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [name, value] : c.set) ::setenv(name.c_str(), value.c_str(), 1);
    const auto folder = prepare_web_process_environment("com.example.app");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, cache_->path() / "com.example.app" / "web-process");
    for (const auto& [name, value] : c.expected) {
      std::string expected = value;
      if (expected.starts_with("<folder>")) expected.replace(0, 8, folder->string());
      EXPECT_EQ(value_of(name.c_str()), expected) << name;
    }
  }
}

TEST_F(WebProcessEnv, MakesTheFolderPrivateAndSaysWhenItCannot) {
  // The client's folder exists already, open to others: it is made the user's alone.
  std::filesystem::create_directories(*cache_ / "com.example.open" / "web-process");
  ::chmod((*cache_ / "com.example.open").c_str(), 0755);
  ::chmod((*cache_ / "com.example.open" / "web-process").c_str(), 0777);
  const auto folder = prepare_web_process_environment("com.example.open");
  ASSERT_TRUE(folder) << folder.error().message;
  for (const auto& dir : {folder->parent_path(), *folder}) {
    struct stat status {};
    ASSERT_EQ(::stat(dir.c_str(), &status), 0) << dir;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << dir;
  }

  // A file where the client's folder belongs: the reason comes back, and the variables still
  // point there, so the sandbox binds nothing else of the cache folder.
  std::ofstream(*cache_ / "com.example.blocked") << "not a folder";
  SetUp();
  const auto blocked = prepare_web_process_environment("com.example.blocked");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("com.example.blocked/web-process"), std::string::npos)
      << blocked.error().message;
  EXPECT_NE(blocked.error().message.find("Not a directory"), std::string::npos) << blocked.error().message;
  EXPECT_EQ(value_of("MESA_SHADER_CACHE_DIR"), (*cache_ / "com.example.blocked" / "web-process").string());

  // Without an identifier nothing is changed.
  SetUp();
  const auto unnamed = prepare_web_process_environment("");
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->empty());
  for (const char* name : variables) EXPECT_FALSE(value_of(name)) << name;
}

}  // namespace
}  // namespace quolta::shell
