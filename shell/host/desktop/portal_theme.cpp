#include "desktop/portal_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "desktop/session_bus.h"

namespace quolta::shell {
namespace {

constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr int read_timeout_ms = 5000;

// The portal answers 1 for "prefer dark"; anything else is light.
void apply_color_scheme(GVariant* value) {
  // Read answers a variant wrapped in a variant; the signal gives a single variant.
  g_autoptr(GVariant) inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  const bool dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) == 1;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0)
    apply_color_scheme(value);
}

}  // namespace

void follow_portal_color_scheme() {
  // Without a session bus there is no portal; asking would autolaunch a bus for nothing.
  if (!session_bus_configured()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, portal_service, portal_path, settings_interface, "Read",
      g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, read_timeout_ms, nullptr, nullptr);
  if (reply) {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_color_scheme(value);
  }
  // The subscription lives as long as the process, like the connection it holds.
  g_dbus_connection_signal_subscribe(bus, portal_service, settings_interface, "SettingChanged",
                                     portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_setting_changed, nullptr, nullptr);
}

}  // namespace quolta::shell
