#include "zoom_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/env.h"
#include "profile/state_file.h"

namespace quolta::shell {
namespace {

// The steps Firefox and GNOME Web offer.
constexpr std::array zoom_steps = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
// Levels this close count as the same step (a level read back from text, say).
constexpr double same_step = 0.005;
constexpr const char* zoom_file_name = "zoom-level";

}  // namespace

double zoom_in_step(double current) {
  for (double step : zoom_steps)
    if (step > current + same_step) return step;
  return zoom_steps.back();
}

double zoom_out_step(double current) {
  for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step)
    if (*step < current - same_step) return *step;
  return zoom_steps.front();
}

std::optional<double> parse_zoom_file(std::string_view text) {
  text = common::trim_white_space(text);
  double level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(level) || level < zoom_steps.front() - same_step || level > zoom_steps.back() + same_step)
    return std::nullopt;
  return std::clamp(level, zoom_steps.front(), zoom_steps.back());
}

std::string format_zoom_file(double level) { return fmt::format("{}\n", level); }

std::filesystem::path zoom_file_in(const std::filesystem::path& data_dir) { return data_dir / zoom_file_name; }

std::optional<double> load_zoom(const std::filesystem::path& file) {
  const auto text = read_state_file(file);
  // A zoom file is a few bytes; anything long is not one.
  return text && text->size() < 64 ? parse_zoom_file(*text) : std::nullopt;
}

common::Result<void> save_zoom(const std::filesystem::path& file, double level) {
  return replace_state_file(file, format_zoom_file(level));
}

}  // namespace quolta::shell
