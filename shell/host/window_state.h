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
// destroyed. Nothing is kept without a data directory.
void remember_window_state(GtkWindow* window, const WindowConfig& opened,
                           const std::optional<std::filesystem::path>& data_directory);

// Saves `window`'s state now if it changed since the last save (before the process ends
// while the window still exists, as for a restart).
void save_window_state_now(GtkWindow* window);

}  // namespace quolta::shell
