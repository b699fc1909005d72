#include "window/window_state.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "profile/state_file.h"
#include "desktop/tiling.h"

namespace quolta::shell {
namespace {

constexpr const char* tracker_key = "quolta-window-state";
// Saves wait this long after the last change, so a resize by dragging writes once.
constexpr guint save_delay_ms = 500;
// Larger than any screen: a bigger number in the file is damage, not a size.
constexpr int largest_size = 100000;

// The file's JSON object; nullopt when it cannot be read (missing, not a file) or is not one.
std::optional<nlohmann::json> read_json(const std::filesystem::path& file) {
  const auto text = read_state_file(file);
  if (!text) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

bool is_size(const nlohmann::json& value) {
  return value.is_number_integer() && value.get<long long>() > 0 && value.get<long long>() <= largest_size;
}

struct Tracker {
  std::filesystem::path file;
  std::string label;
  WindowState saved;  // what the file holds (or the window opened with)
  WindowState current;
  MaximizedJudge judge;
  guint timer = 0;
  GtkGesture* presses = nullptr;  // the window's button and touch presses, seen first
};

// The size is taken while the window has its normal size, so that un-maximizing after a
// restart gives back the size it had; the state is followed from the window manager's
// events, which still hold while the window is being destroyed.
void follow_size(GtkWindow* window, Tracker& tracker) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return;
  constexpr auto not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                              GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_WITHDRAWN;
  if (gdk_window_get_state(gdk_window) & not_normal) return;
  gtk_window_get_size(window, &tracker.current.width, &tracker.current.height);
}

void save(Tracker& tracker) {
  if (tracker.timer) g_source_remove(tracker.timer);
  tracker.timer = 0;
  if (tracker.current == tracker.saved) return;
  // A failed save costs only the size at the next start; there is nobody to tell.
  if (write_window_state(tracker.file, tracker.label, tracker.current)) tracker.saved = tracker.current;
}

void schedule_save(GtkWindow* window, Tracker& tracker) {
  if (tracker.timer) g_source_remove(tracker.timer);
  tracker.timer = g_timeout_add(save_delay_ms, [](gpointer data) -> gboolean {
    if (auto* tracker = static_cast<Tracker*>(g_object_get_data(G_OBJECT(data), tracker_key))) {
      tracker->timer = 0;
      save(*tracker);
    }
    return G_SOURCE_REMOVE;
  }, window);
}

Tracker* tracker_of(GtkWidget* widget) {
  return static_cast<Tracker*>(g_object_get_data(G_OBJECT(widget), tracker_key));
}

}  // namespace

bool MaximizedJudge::remembered(bool reported_maximized) {
  if (!reported_maximized) return false;
  if (!doubtful_) return true;
  if (!laid_out_ && !asked_ && !user_acted_) laid_out_ = true;
  return !laid_out_;
}

std::optional<WindowState> read_window_state(const std::filesystem::path& file, std::string_view label) {
  const auto all = read_json(file);
  if (!all) return std::nullopt;
  const auto entry = all->find(std::string(label));
  if (entry == all->end() || !entry->is_object()) return std::nullopt;
  const auto width = entry->find("width"), height = entry->find("height"), maximized = entry->find("maximized");
  if (width == entry->end() || height == entry->end() || maximized == entry->end()) return std::nullopt;
  if (!is_size(*width) || !is_size(*height) || !maximized->is_boolean()) return std::nullopt;
  return WindowState{.width = width->get<int>(), .height = height->get<int>(), .maximized = maximized->get<bool>()};
}

common::Result<void> write_window_state(const std::filesystem::path& file, std::string_view label,
                                        const WindowState& state) {
  nlohmann::json all = read_json(file).value_or(nlohmann::json::object());
  all[std::string(label)] = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  return replace_state_file(file, all.dump(2) + "\n");
}

WindowConfig with_window_state(WindowConfig config, const WindowState& saved,
                               std::optional<std::pair<int, int>> screen) {
  const auto fit = [](int size, std::optional<int> minimum, std::optional<int> maximum, std::optional<int> room) {
    if (room) size = std::min(size, *room);
    if (maximum) size = std::min(size, *maximum);
    if (minimum) size = std::max(size, *minimum);  // the window cannot be smaller anyway
    return size;
  };
  const auto room_width = screen ? std::optional(screen->first) : std::nullopt;
  const auto room_height = screen ? std::optional(screen->second) : std::nullopt;
  config.width = fit(saved.width, config.min_width, config.max_width, room_width);
  config.height = fit(saved.height, config.min_height, config.max_height, room_height);
  config.maximized = config.maximized || saved.maximized;
  return config;
}

WindowConfig remembered_window_config(const WindowConfig& config,
                                      const std::optional<std::filesystem::path>& data_directory) {
  if (!data_directory) return config;
  const auto saved = read_window_state(*data_directory / window_state_file_name, config.label);
  if (!saved) return config;
  std::optional<std::pair<int, int>> screen;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0 && area.height > 0) screen = std::pair(area.width, area.height);
    }
  }
  return with_window_state(config, *saved, screen);
}

void remember_window_state(GtkWindow* window, const WindowConfig& opened,
                           const std::optional<std::filesystem::path>& data_directory) {
  if (!data_directory) return;
  const WindowState initial{.width = opened.width, .height = opened.height, .maximized = opened.maximized};
  auto* tracker = new Tracker{.file = *data_directory / window_state_file_name, .label = opened.label,
                              .saved = initial, .current = initial,
                              .judge = MaximizedJudge(opened.maximized, maximized_may_be_tiling(gtk_widget_get_display(GTK_WIDGET(window))))};
  g_object_set_data_full(G_OBJECT(window), tracker_key, tracker, [](gpointer data) {
    auto* tracker = static_cast<Tracker*>(data);
    if (tracker->timer) g_source_remove(tracker->timer);
    delete tracker;
  });
  g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer) {
    if (Tracker* tracker = tracker_of(widget)) {
      follow_size(GTK_WINDOW(widget), *tracker);
      schedule_save(GTK_WINDOW(widget), *tracker);
    }
  }), nullptr);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer) -> gboolean {
                     Tracker* tracker = tracker_of(widget);
                     // Hiding the window (as it is closed) is no change of its state.
                     if (!tracker || (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN)) return FALSE;
                     tracker->current.maximized =
                         tracker->judge.remembered((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
                     schedule_save(GTK_WINDOW(widget), *tracker);
                     return FALSE;
                   }),
                   nullptr);
  // The user's presses, seen before the web view takes them: keys reach the window first,
  // buttons and touches through a gesture in the capture phase.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
    if (Tracker* tracker = tracker_of(widget)) tracker->judge.user_acted();
    return FALSE;
  }), nullptr);
  tracker->presses = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(tracker->presses), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(tracker->presses), GTK_PHASE_CAPTURE);
  g_signal_connect(tracker->presses, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, int, double, double, gpointer data) {
    if (Tracker* tracker = tracker_of(GTK_WIDGET(data))) tracker->judge.user_acted();
  }), window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
    if (Tracker* tracker = tracker_of(widget)) {
      save(*tracker);
      g_clear_object(&tracker->presses);  // while its widget is still whole
    }
  }), nullptr);
}

void save_window_state_now(GtkWindow* window) {
  if (!window) return;
  if (Tracker* tracker = tracker_of(GTK_WIDGET(window))) save(*tracker);
}

}  // namespace quolta::shell
