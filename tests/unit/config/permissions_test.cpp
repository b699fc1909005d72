/*
 * Pins down the table that config::permission_table builds and what shell::check_invocation allows
 * with it. The first test checks its shape: nothing denied, and 93 distinct commands, each of
 * local origin and limited to the main window. The second asks about commands from a remote and a
 * local page.
 */
#include "config/permissions.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "acl.h"

namespace quolta {
namespace {

TEST(PermissionTable, NinetyThreeLocalEntriesForTheMainWindow) {
  const shell::PermissionTable table = config::permission_table();
  EXPECT_TRUE(table.denied.empty());
  ASSERT_EQ(table.allowed.size(), 93u);

  std::set<std::string> identifiers;
  std::map<std::string, int> per_plugin;
  for (const auto& entry : table.allowed) {
    identifiers.insert(entry.command);
    ASSERT_TRUE(entry.command.starts_with("plugin:")) << entry.command;
    const auto bar = entry.command.find('|');
    ASSERT_NE(bar, std::string::npos) << entry.command;
    // The prefix "plugin:" has 7 characters. In plugin:app|version the bar is at index 10, so 10 -
    // 7 = 3 characters from index 7 give app.
    ++per_plugin[entry.command.substr(7, bar - 7)];
    EXPECT_EQ(entry.origin.kind, shell::PermissionOrigin::Kind::local) << entry.command;
    EXPECT_EQ(entry.window_patterns, std::vector<std::string>{"main"}) << entry.command;
    EXPECT_TRUE(entry.webview_patterns.empty()) << entry.command;
  }
  EXPECT_EQ(identifiers.size(), 93u) << "no identifier twice";
  // These counts add up to 93, so adding a command means changing its plugin's count and both
  // totals above.
  const std::map<std::string, int> expected = {
      {"app", 8},   {"event", 4},     {"image", 5}, {"menu", 22},   {"opener", 1},
      {"path", 8},  {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_plugin, expected);
  for (const char* id : {"plugin:app|version", "plugin:app|shell_version", "plugin:opener|open_url",
                         "plugin:window|internal_toggle_maximize", "plugin:path|resolve_directory",
                         "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_temp_dir_path"}) {
    EXPECT_TRUE(identifiers.contains(id)) << id;
  }
}

TEST(PermissionTable, ServicePagesMayInvokeNothingAndLocalPagesOnlyTheTable) {
  const shell::PermissionTable table = config::permission_table();
  // The two sources differ only in their URL, so that alone decides the outcome.
  const shell::InvocationSource remote{"main", "main", "https://app.quolta.app/app"};
  const shell::InvocationSource local{"main", "main", "quolta://localhost/index.html"};
  for (const auto& entry : table.allowed) {
    EXPECT_FALSE(shell::check_invocation(table, entry.command, remote)) << entry.command;
    EXPECT_TRUE(shell::check_invocation(table, entry.command, local)) << entry.command;
  }
  // Permission goes by command, not by plugin: opener's open_url is in the table, yet its
  // open_path is refused even to a local page.
  for (const char* id : {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:updater|check",
                         "plugin:updater|download_and_install", "plugin:opener|open_path",
                         "plugin:opener|reveal_item_in_dir", "plugin:window|start_dragging"}) {
    EXPECT_FALSE(shell::check_invocation(table, id, local)) << id;
  }
}

}  // namespace
}  // namespace quolta
