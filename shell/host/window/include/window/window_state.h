// A window's size and maximized state, kept across runs in the state file of the web data
// directory, so each data directory remembers its own. The position is left to the
// window manager (Wayland gives it to no client).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>

#include "common/error.h"
#include "shell/config.h"

namespace quolta::shell {

inline constexpr std::string_view window_state_file_name = "window-state.json";

struct WindowState {
  int width = 0;  // the size when neither maximized nor full screen
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowState&) const = default;
};

// Whether a window's maximized state is the user's choice, where the display cannot say
// (a tiling compositor that reports its layout as maximized, see desktop/tiling.h). Such a
// compositor maximizes a window that never asked for it before the user has done
// anything in it; from then on the window is taken to be laid out by the compositor, and
// its maximized state is not the user's for the rest of its life. Elsewhere (X11, GNOME,
// KDE and the other floating desktops) every reported state is believed, whoever made it:
// a floating desktop may maximize a large first window by itself, and the user's own
// maximize and restore come from the window manager's keys and title bar, never seen here.
class MaximizedJudge {
 public:
  // `asked`: the window asked to be maximized when it opened. `tiling_looks_maximized`:
  // the display may report tiling as maximized; otherwise every reported state is believed.
  MaximizedJudge(bool asked, bool tiling_looks_maximized) : asked_(asked), doubtful_(tiling_looks_maximized) {}

  // The user pressed a key or a button in the window.
  void user_acted() { user_acted_ = true; }
  // What to remember, given the state the display reports now.
  bool remembered(bool reported_maximized);

 private:
  bool asked_;
  bool doubtful_;
  bool user_acted_ = false;
  bool laid_out_ = false;
};

// The state saved for the window labelled `label`; nullopt when there is none, or when
// the file is damaged or holds values that are not a state.
std::optional<WindowState> read_window_state(const std::filesystem::path& file, std::string_view label);

// Saves the state of window `label`, keeping other windows' entries: written to a
// temporary file that then replaces the old one, so the file is never half written.
[[nodiscard]] common::Result<void> write_window_state(const std::filesystem::path& file, std::string_view label,
                                                      const WindowState& state);

// `config` with the saved size, clamped to the window's minimum and maximum and to
// `screen` (width, height) when known, and with the saved maximized state.
WindowConfig with_window_state(WindowConfig config, const WindowState& saved,
                               std::optional<std::pair<int, int>> screen);

// The configuration to create the window with: `config` with what the state file of
// `data_directory` holds for it, clamped to the primary monitor's work area. Unchanged
// when nothing valid is saved or there is no data directory.
WindowConfig remembered_window_config(const WindowConfig& config,
                                      const std::optional<std::filesystem::path>& data_directory);

// Keeps the state file of `data_directory` current with the size and maximized state of
// `window`, created from `opened`: saved shortly after they change and when the window is
// destroyed. A compositor's tiling is not kept as maximized (MaximizedJudge). Nothing is
// kept without a data directory.
void remember_window_state(GtkWindow* window, const WindowConfig& opened,
                           const std::optional<std::filesystem::path>& data_directory);

// Saves `window`'s state now if it changed since the last save (before the process ends
// while the window still exists, as for a restart).
void save_window_state_now(GtkWindow* window);

}  // namespace quolta::shell
