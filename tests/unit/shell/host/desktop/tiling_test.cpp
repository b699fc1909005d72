// Which displays may report a tiling compositor's layout as a maximize: only Wayland
// compositors that neither offer GNOME's protocol nor belong to a floating desktop.
#include <string>

#include <gtest/gtest.h>

#include "desktop/tiling.h"

namespace quolta::shell {
namespace {

TEST(Tiling, OnlyAWaylandCompositorOutsideTheFloatingDesktopsMayReportTilingAsMaximized) {
  struct Case {
    bool wayland;
    bool gtk_shell;
    std::string desktop;
    bool may_be_tiling;
  };
  const Case cases[] = {
      {false, false, "sway", false},         // X11: every state is the window manager's own word
      {true, false, "sway", true},
      {true, false, "", true},               // nothing known of the compositor
      {true, false, "Hyprland", true},
      {true, true, "", false},               // GNOME's compositor, whatever the session says
      {true, false, "GNOME", false},
      {true, false, "ubuntu:GNOME", false},  // a list: any floating desktop in it counts
      {true, false, "KDE", false},
      {true, false, "kde", false},
      {true, false, "X-Cinnamon", false},
      {true, false, "GNOMEish", true},       // whole names only
      {true, false, "sway:wlroots", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maximized_may_be_tiling(c.wayland, c.gtk_shell, c.desktop), c.may_be_tiling)
        << "wayland " << c.wayland << ", gtk_shell1 " << c.gtk_shell << ", desktop '" << c.desktop << "'";
  }
}

}  // namespace
}  // namespace quolta::shell
