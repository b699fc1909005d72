// Page zoom in a browser's steps, and the zoom level kept across runs in the data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quolta::shell {

inline constexpr double default_zoom = 1.0;

// The next larger and smaller step (30 % … 300 %); the end steps stay where they are.
double zoom_in_step(double current);
double zoom_out_step(double current);

// The zoom file's text: one decimal number. Anything else, or a level outside the steps'
// range, reads as nothing, so a damaged file leaves the default.
std::optional<double> parse_zoom_file(std::string_view text);
std::string format_zoom_file(double level);

// The zoom file inside a data directory.
std::filesystem::path zoom_file_in(const std::filesystem::path& data_dir);

std::optional<double> load_zoom(const std::filesystem::path& file);
// Written to a temporary file that then replaces the old one, so a crash leaves either.
[[nodiscard]] common::Result<void> save_zoom(const std::filesystem::path& file, double level);

}  // namespace quolta::shell
