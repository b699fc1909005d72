// The "window" and "webview" core plug-ins: queries of the window a page is shown in, the
// maximise toggle and window dragging that drag regions use, and the drag-region script.
#include <functional>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "desktop/wayland_activation.h"
#include "core_commands.h"
#include "js_drag_regions.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

using nlohmann::json;

// The web view host a window command is about: `label` when given, else the caller's window.
[[nodiscard]] common::Result<std::shared_ptr<WebviewHost>> target_host(const Invocation& call) {
  auto label = optional_text_arg(call.args, "label");
  if (!label) return std::unexpected(label.error());
  const std::string& wanted = label->empty() ? call.webview.window_label() : *label;
  auto host = call.app.state()->find_webview(wanted);
  if (!host || !host->window()) return common::fail(fmt::format("window not found: {}", wanted));
  return host;
}

Command on_window(std::function<json(GtkWindow*)> operation) {
  return {[operation = std::move(operation)](const Invocation& call) -> common::Result<json> {
    auto host = target_host(call);
    if (!host) return std::unexpected(host.error());
    return operation((*host)->window());
  }};
}

Command on_view(std::function<json(WebKitWebView*)> operation) {
  return {[operation = std::move(operation)](const Invocation& call) -> common::Result<json> {
    auto host = target_host(call);
    if (!host) return std::unexpected(host.error());
    return operation((*host)->view());
  }};
}

int scale(GtkWidget* widget) { return gtk_widget_get_scale_factor(widget); }

// Sizes and positions are reported in physical pixels, as the page's devicePixelRatio expects.
json size_json(GtkWidget* widget, int width, int height) {
  return {{"width", width * scale(widget)}, {"height", height * scale(widget)}};
}
json position_json(GtkWidget* widget, int x, int y) {
  return {{"x", x * scale(widget)}, {"y", y * scale(widget)}};
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag);
}

// The window's frame (decorations included) in root coordinates; the client area when the
// window is not realised yet.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

json inner_size(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  return size_json(GTK_WIDGET(window), width, height);
}

json inner_position(GtkWindow* window) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_origin(gdk, &x, &y);
  return position_json(GTK_WIDGET(window), x, y);
}

// A position query: the error text where the display keeps positions to itself.
Command on_position(std::function<json(GtkWindow*)> operation) {
  return {[operation = std::move(operation)](const Invocation& call) -> common::Result<json> {
    auto host = target_host(call);
    if (!host) return std::unexpected(host.error());
    if (on_wayland((*host)->window())) return common::fail("the window's position is not known on Wayland");
    return operation((*host)->window());
  }};
}

json theme(GtkWindow*) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

json toggle_maximize(GtkWindow* window) {
  if (gtk_window_get_resizable(window)) {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  }
  return nullptr;
}

// Hands the window to the window manager for moving, from where the pointer is now: the
// page's press arrives as a message, not as a GTK event that could be passed on.
// A seat without a pointer (a touch or keyboard-only seat, or no seat at all) has nothing
// to drag with, and the window stays where it is.
json start_dragging(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer) return nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return nullptr;
}

[[nodiscard]] common::Result<json> all_windows(const Invocation& call) {
  json labels = json::array();
  for (const auto& host : call.app.state()->webviews()) labels.push_back(host->window_label());
  return labels;
}

[[nodiscard]] common::Result<json> all_webviews(const Invocation& call) {
  json list = json::array();
  for (const auto& host : call.app.state()->webviews()) {
    list.push_back({{"label", host->label()}, {"windowLabel", host->window_label()}});
  }
  return list;
}

}  // namespace

Plugin core_window_plugin() {
  Plugin plugin;
  plugin.name = "window";
  plugin.scripts.push_back({std::string(embedded::js_drag_regions_text()), true});
  auto& c = plugin.commands;
  c["title"] = on_window([](GtkWindow* w) -> json {
    const char* title = gtk_window_get_title(w);
    return title ? title : "";
  });
  c["scale_factor"] = on_window([](GtkWindow* w) -> json { return double(scale(GTK_WIDGET(w))); });
  c["inner_size"] = on_window(inner_size);
  c["outer_size"] = on_window([](GtkWindow* w) {
    auto frame = frame_of(w);
    return size_json(GTK_WIDGET(w), frame.width, frame.height);
  });
  c["inner_position"] = on_position(inner_position);
  c["outer_position"] = on_position([](GtkWindow* w) {
    auto frame = frame_of(w);
    return position_json(GTK_WIDGET(w), frame.x, frame.y);
  });
  c["is_maximized"] = on_window([](GtkWindow* w) -> json { return bool(gtk_window_is_maximized(w)); });
  c["is_fullscreen"] = on_window([](GtkWindow* w) -> json { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
  c["is_minimized"] = on_window([](GtkWindow* w) -> json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
  c["is_always_on_top"] = on_window([](GtkWindow* w) -> json { return has_state(w, GDK_WINDOW_STATE_ABOVE); });
  c["is_visible"] = on_window([](GtkWindow* w) -> json { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
  c["is_focused"] = on_window([](GtkWindow* w) -> json { return bool(gtk_window_has_toplevel_focus(w)); });
  c["is_decorated"] = on_window([](GtkWindow* w) -> json { return bool(gtk_window_get_decorated(w)); });
  c["is_resizable"] = on_window([](GtkWindow* w) -> json { return bool(gtk_window_get_resizable(w)); });
  c["is_closable"] = on_window([](GtkWindow* w) -> json { return bool(gtk_window_get_deletable(w)); });
  c["is_enabled"] = on_window([](GtkWindow* w) -> json { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w))); });
  c["theme"] = on_window(theme);
  c["internal_toggle_maximize"] = on_window(toggle_maximize);
  c["start_dragging"] = on_window(start_dragging);
  c["get_all_windows"] = {all_windows};
  return plugin;
}

Plugin core_webview_plugin() {
  Plugin plugin;
  plugin.name = "webview";
  plugin.commands["webview_size"] = on_view([](WebKitWebView* v) {
    GtkWidget* widget = GTK_WIDGET(v);
    return size_json(widget, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  });
  plugin.commands["webview_position"] = on_view([](WebKitWebView* v) {
    GtkWidget* widget = GTK_WIDGET(v);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return position_json(widget, x, y);
  });
  plugin.commands["get_all_webviews"] = {all_webviews};
  return plugin;
}

}  // namespace quolta::shell
