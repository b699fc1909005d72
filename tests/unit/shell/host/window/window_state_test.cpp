// The window's remembered size and maximized state: the state file read back, damaged or
// odd files ignored, atomic writes that keep other windows' entries, and the clamping of a
// saved size to the window's limits and the screen.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "window/window_state.h"

namespace quolta::shell {
namespace {

using ::testing::Optional;

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowState, WrittenStateIsReadBackAndOtherWindowsAreKept) {
  quolta::testing::TempDir dir;
  const auto file = dir / "window-state.json";
  EXPECT_EQ(read_window_state(file, "main"), std::nullopt);  // none yet

  ASSERT_TRUE(write_window_state(file, "other", {.width = 640, .height = 480, .maximized = false}));
  ASSERT_TRUE(write_window_state(file, "main", {.width = 1000, .height = 650, .maximized = true}));
  EXPECT_THAT(read_window_state(file, "main"), Optional(WindowState{1000, 650, true}));
  EXPECT_THAT(read_window_state(file, "other"), Optional(WindowState{640, 480, false}));

  ASSERT_TRUE(write_window_state(file, "main", {.width = 900, .height = 600, .maximized = false}));
  EXPECT_THAT(read_window_state(file, "main"), Optional(WindowState{900, 600, false}));
  EXPECT_THAT(read_window_state(file, "other"), Optional(WindowState{640, 480, false}));

  // Written whole into place: nothing else in the directory, readable by the user only.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::ElementsAre("window-state.json"));
  struct stat info{};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WindowState, DamagedOrOddFilesAreIgnored) {
  const char* contents[] = {
      "",
      "not json",
      R"({"main": {"width": 1000, "hei)",
      "[1000, 650]",
      R"({"main": [1000, 650, true]})",
      R"({"main": {"width": 1000, "height": 650}})",
      R"({"main": {"width": "1000", "height": 650, "maximized": false}})",
      R"({"main": {"width": 1000.5, "height": 650, "maximized": false}})",
      R"({"main": {"width": 0, "height": 650, "maximized": false}})",
      R"({"main": {"width": -1000, "height": 650, "maximized": false}})",
      R"({"main": {"width": 1000, "height": 99999999999, "maximized": false}})",
      R"({"main": {"width": 1000, "height": 650, "maximized": "yes"}})",
      R"({"other": {"width": 1000, "height": 650, "maximized": false}})",
  };
  quolta::testing::TempDir dir;
  const auto file = dir / "window-state.json";
  for (const char* content : contents) {
    write_file(file, content);
    EXPECT_EQ(read_window_state(file, "main"), std::nullopt) << content;
  }
  // A damaged file is replaced by the next save.
  write_file(file, "not json");
  ASSERT_TRUE(write_window_state(file, "main", {.width = 900, .height = 600, .maximized = false}));
  EXPECT_THAT(read_window_state(file, "main"), Optional(WindowState{900, 600, false}));
}

TEST(WindowState, FailedWriteIsAnErrorAndLeavesNothingBehind) {
  quolta::testing::TempDir dir;
  EXPECT_FALSE(write_window_state(dir / "missing" / "window-state.json", "main", {800, 600, false}));

  // Something that is not a file stands where the state file goes: it cannot be replaced.
  const auto file = dir / "window-state.json";
  std::filesystem::create_directory(file);
  write_file(file / "inside", "kept");
  EXPECT_FALSE(write_window_state(file, "main", {900, 600, false}));
  EXPECT_EQ(read_file(file / "inside"), "kept");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::ElementsAre("window-state.json")) << "a temporary file was left";
}

TEST(WindowState, SavedSizeIsClampedToTheWindowsLimitsAndTheScreen) {
  WindowConfig config;
  config.width = 1200;
  config.height = 800;
  config.min_width = 800;
  config.min_height = 500;
  const std::pair<int, int> screen{1400, 1000};
  const struct {
    WindowState saved;
    std::optional<std::pair<int, int>> screen;
    int width, height;
    bool maximized;
  } cases[] = {
      {{1000, 650, false}, screen, 1000, 650, false},
      {{1000, 650, true}, screen, 1000, 650, true},
      {{300, 200, false}, screen, 800, 500, false},         // below the minimum
      {{5000, 4000, false}, screen, 1400, 1000, false},     // larger than the screen
      {{5000, 300, false}, screen, 1400, 500, false},
      {{5000, 4000, false}, std::nullopt, 5000, 4000, false},  // no screen known
      {{1000, 650, false}, std::pair(640, 480), 800, 500, false},  // a tiny screen: the minimum wins
  };
  for (const auto& c : cases) {
    const WindowConfig result = with_window_state(config, c.saved, c.screen);
    EXPECT_EQ(result.width, c.width) << c.saved.width << "x" << c.saved.height;
    EXPECT_EQ(result.height, c.height) << c.saved.width << "x" << c.saved.height;
    EXPECT_EQ(result.maximized, c.maximized);
  }
  config.max_width = 1100;
  EXPECT_EQ(with_window_state(config, {1300, 700, false}, screen).width, 1100);
}

// Steps a window goes through: the display reports maximized (M) or not (n), or the user
// presses a key or button (u). `remembered` is what each report leaves in the state file.
TEST(WindowState, TilingReportedAsMaximizedIsNotRemembered) {
  const struct {
    const char* what;
    bool asked, tiling_looks_maximized;
    std::string steps, remembered;
  } cases[] = {
      {"sway tiles a new window", false, true, "nM", "00"},
      {"tiled, floated and tiled again by the user", false, true, "nMunM", "0000"},
      {"tiled, then the user works in it", false, true, "Mu" "M", "00"},
      {"the user maximizes on a stacking Wayland desktop", false, true, "nuM", "01"},
      {"maximized, restored and maximized again by the user", false, true, "nuMnM", "0101"},
      {"started maximized as saved", true, true, "nM", "01"},
      {"X11 believes every report, input or not", false, false, "nMnM", "0101"},
  };
  for (const auto& c : cases) {
    MaximizedJudge judge(c.asked, c.tiling_looks_maximized);
    std::string remembered;
    for (char step : c.steps) {
      if (step == 'u') judge.user_acted();
      else remembered += judge.remembered(step == 'M') ? '1' : '0';
    }
    EXPECT_EQ(remembered, c.remembered) << c.what;
  }
}

TEST(WindowState, NothingIsRememberedWithoutADataDirectory) {
  WindowConfig config;
  config.width = 1200;
  config.height = 800;
  const WindowConfig result = remembered_window_config(config, std::nullopt);
  EXPECT_EQ(result.width, 1200);
  EXPECT_EQ(result.height, 800);
}

}  // namespace
}  // namespace quolta::shell
