// In-process helpers for the window tests: GTK set up on the test's main thread (which is
// then the UI thread), iterating its main loop, and running scripts in a page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quolta::testing {

// GTK on the calling thread. No desktop session bus is reached: the portal lookups of the
// window find nothing, as on a machine without a desktop.
inline bool init_gui() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("GTK_A11Y", "none", 1);
  return gtk_init_check(nullptr, nullptr);
}

// Iterates the default main context until `done()`; false when `guard` passed first (a
// hang, reported by the caller as a failure).
// `window` gets the keyboard focus of the display, as from a window manager (Xvfb has none
// to give it): GTK takes it as the active window.
inline void give_focus(GtkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->focus_change.in = TRUE;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::seconds guard = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

// Runs `body` as an async function in the page's main world and returns the JSON of the
// value its promise resolves to ({"script-error": text} when it throws).
inline nlohmann::json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Call {
    bool done = false;
    nlohmann::json value;
  } call;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          call->value = {{"script-error", error ? error->message : "no value"}};
          g_clear_error(&error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          call->value = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
          g_free(json);
          g_object_unref(value);
        }
        call->done = true;
      },
      &call);
  if (!iterate_until([&] { return call.done; })) return {{"script-error", "the page never answered"}};
  return call.value;
}

// Loads `url` and waits until the page has finished loading.
// `start` begins the load; by default the engine's own load of `url`.
inline bool load_and_wait(WebKitWebView* view, const std::string& url, std::function<void()> start = {}) {
  bool finished = false;
  const gulong handler = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                          }),
                                          &finished);
  if (start) {
    start();
  } else {
    webkit_web_view_load_uri(view, url.c_str());
  }
  const bool loaded = iterate_until([&] { return finished; });
  g_signal_handler_disconnect(view, handler);
  return loaded;
}

}  // namespace quolta::testing
