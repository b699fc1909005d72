// Zoom steps and the zoom file: stepping through a browser's levels, reading back what was
// written, and ignoring a damaged file.
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "zoom_state.h"

namespace quolta::shell {
namespace {

TEST(ZoomSteps, GoThroughTheBrowserLevelsAndStopAtTheEnds) {
  struct Case {
    double from, in, out;
  };
  const Case cases[] = {
      {1.0, 1.1, 0.9},   {1.1, 1.2, 1.0},  {0.9, 1.0, 0.8}, {0.3, 0.5, 0.3}, {3.0, 3.0, 2.4},
      {2.4, 3.0, 2.0},   {0.5, 0.67, 0.3},
      // Between steps (another program's level): to the neighbouring steps.
      {1.15, 1.2, 1.1},  {0.1, 0.3, 0.3},  {5.0, 3.0, 3.0},
      // Read back from text: the same step, not the one beside it.
      {1.3300001, 1.5, 1.2}, {0.669999, 0.8, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_DOUBLE_EQ(zoom_in_step(c.from), c.in);
    EXPECT_DOUBLE_EQ(zoom_out_step(c.from), c.out);
  }
}

TEST(ZoomFile, ReadsWhatItWritesAndNothingElse) {
  for (double level : {0.3, 0.67, 1.0, 1.33, 3.0}) EXPECT_EQ(parse_zoom_file(format_zoom_file(level)), level);
  const struct {
    const char* text;
    std::optional<double> level;
  } cases[] = {
      {"1.5", 1.5}, {" 1.2\n", 1.2}, {"1.5\n\n", 1.5},
      {"", std::nullopt}, {"\n", std::nullopt}, {"abc", std::nullopt}, {"1.5x", std::nullopt},
      {"1.5 2", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-1", std::nullopt},
      {"0", std::nullopt}, {"0.1", std::nullopt}, {"3.5", std::nullopt}, {"1e308", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_zoom_file(c.text), c.level);
  }
}

TEST(ZoomFile, IsKeptInTheDataDirectoryAndReplacedWhole) {
  quolta::testing::TempDir dir;
  const auto file = zoom_file_in(dir.path());
  EXPECT_EQ(file.parent_path(), dir.path());
  EXPECT_EQ(load_zoom(file), std::nullopt);
  ASSERT_TRUE(save_zoom(file, 1.5).has_value());
  EXPECT_EQ(load_zoom(file), 1.5);
  ASSERT_TRUE(save_zoom(file, 0.8).has_value());
  EXPECT_EQ(load_zoom(file), 0.8);
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  std::ofstream(file) << "\x01\x02garbage";
  EXPECT_EQ(load_zoom(file), std::nullopt);
  EXPECT_FALSE(save_zoom(dir.path() / "missing" / "zoom-level", 1.1).has_value());
}

}  // namespace
}  // namespace quolta::shell
