/*
 * Asks the compositor to activate a window through the xdg-activation protocol. The activation
 * global is bound afresh for each request and released when the call returns. A token handed in by
 * the caller is used as it is; without one, the binding first obtains its own from the compositor,
 * and the result tells the two cases apart. Builds without GDK's Wayland backend report that the
 * window is not on Wayland.
 */
#include "desktop/wayland_activation.h"

#include <cstring>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"
#endif

namespace quolta::shell {

#ifdef GDK_WINDOWING_WAYLAND
namespace {

// Our own binding of the activation global, on a private event queue so that nothing of
// GTK's is dispatched while we wait for the compositor (GTK asks its tokens the same way).
class ActivationBinding {
 public:
  explicit ActivationBinding(wl_display* display) : display_(display) {
    queue_ = wl_display_create_queue(display_);
    // New proxies inherit the queue of the proxy that creates them. Setting the queue on a wrapper
    // puts the registry on the private queue from birth and leaves the display, which GTK shares,
    // on its own.
    wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
    registry_ = wl_display_get_registry(wrapper_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    // The roundtrip waits until the compositor has announced its globals, so on_global has had its
    // chance before the constructor returns; activation_ stays null when the protocol is not among
    // them.
    if (wl_display_roundtrip_queue(display_, queue_) < 0) activation_ = nullptr;
  }
  // The proxies go before the queue they are attached to. The flush sends requests still sitting
  // in the client's buffer, among them the activation made just before the binding leaves scope.
  ~ActivationBinding() {
    if (activation_) xdg_activation_v1_destroy(activation_);
    wl_registry_destroy(registry_);
    wl_proxy_wrapper_destroy(wrapper_);
    wl_display_flush(display_);
    wl_event_queue_destroy(queue_);
  }
  ActivationBinding(const ActivationBinding&) = delete;
  ActivationBinding& operator=(const ActivationBinding&) = delete;

  xdg_activation_v1* activation() const { return activation_; }

  // A token made for this client alone: no input serial, seat or surface behind it.
  std::string new_token() {
    // The listener writes into this local through its data pointer, so the request must be
    // destroyed before the function returns, also when the wait is broken off.
    struct Reply {
      std::string token;
      bool done = false;
    } reply;
    static constexpr xdg_activation_token_v1_listener listener{
        .done = [](void* data, xdg_activation_token_v1*, const char* token) {
          auto* reply = static_cast<Reply*>(data);
          reply->token = token ? token : "";
          reply->done = true;
        }};
    xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation_);
    xdg_activation_token_v1_add_listener(request, &listener, &reply);
    xdg_activation_token_v1_set_app_id(request, g_get_prgname() ? g_get_prgname() : "");
    xdg_activation_token_v1_commit(request);
    // Blocks until the compositor answers. A connection error ends the wait with an empty token,
    // which activate_on_wayland reports as failed.
    while (!reply.done) {
      if (wl_display_dispatch_queue(display_, queue_) < 0) break;
    }
    xdg_activation_token_v1_destroy(request);
    return reply.token;
  }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<ActivationBinding*>(data);
    if (self->activation_ || std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
    self->activation_ =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
  static constexpr wl_registry_listener registry_listener{
      .global = on_global, .global_remove = [](void*, wl_registry*, uint32_t) {}};

  wl_display* display_;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;
  wl_registry* registry_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
};

}  // namespace
#endif

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

WaylandActivation activate_on_wayland(GtkWindow* window, const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  // A widget has no GdkWindow until it is realized, so a window not yet realized also ends as
  // not_wayland.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_WAYLAND_WINDOW(gdk_window)) return WaylandActivation::not_wayland;
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk_window);
  if (!surface) return WaylandActivation::not_wayland;
  ActivationBinding binding(gdk_wayland_display_get_wl_display(gdk_window_get_display(gdk_window)));
  if (!binding.activation()) return WaylandActivation::unsupported;
  std::string used = token;
  if (used.empty()) used = binding.new_token();
  if (used.empty()) return WaylandActivation::failed;
  // The protocol sends no reply to this request: the value returned below says which kind of token
  // was sent, not whether the window was raised.
  xdg_activation_v1_activate(binding.activation(), used.c_str(), surface);
  return token.empty() ? WaylandActivation::asked_attention : WaylandActivation::with_token;
#else
  (void)window;
  (void)token;
  return WaylandActivation::not_wayland;
#endif
}

}  // namespace quolta::shell
