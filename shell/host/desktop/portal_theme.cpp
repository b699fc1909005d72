#include "desktop/portal_theme.h"

#include <cstdlib>
#include <optional>
#include <string>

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
constexpr const char* contrast_key = "contrast";
constexpr const char* gnome_a11y_namespace = "org.gnome.desktop.a11y.interface";
constexpr const char* high_contrast_key = "high-contrast";
constexpr int read_timeout_ms = 5000;
// Marks GTK's settings once the appearance is followed, so windows opened later add nothing.
constexpr const char* followed_key = "quolta-follows-appearance";

// What the portal said, and the theme that high contrast replaced.
struct Appearance {
  bool contrast_from_appearance = false;
  bool contrast_from_gnome = false;
  std::optional<std::string> replaced_theme;  // set while high contrast is applied
};

// Read answers a variant wrapped in a variant; the signal gives a single variant.
GVariant* unwrapped(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  return inner;
}

bool is_uint(GVariant* value, guint32 wanted) {
  g_autoptr(GVariant) inner = unwrapped(value);
  return g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) == wanted;
}

bool is_true(GVariant* value) {
  g_autoptr(GVariant) inner = unwrapped(value);
  return g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
}

bool prefers_dark(GtkSettings* settings) {
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void apply_contrast(Appearance& appearance) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const char* forced = std::getenv("GTK_THEME");
  if (forced && *forced) return;
  if (appearance.contrast_from_appearance || appearance.contrast_from_gnome) {
    if (!appearance.replaced_theme) {
      g_autofree char* theme = nullptr;
      g_object_get(settings, "gtk-theme-name", &theme, nullptr);
      appearance.replaced_theme = theme ? theme : "";
    }
    const char* wanted = prefers_dark(settings) ? "HighContrastInverse" : "HighContrast";
    g_autofree char* current = nullptr;
    g_object_get(settings, "gtk-theme-name", &current, nullptr);
    if (g_strcmp0(current, wanted) != 0) g_object_set(settings, "gtk-theme-name", wanted, nullptr);
  } else if (appearance.replaced_theme) {
    const std::string theme = *appearance.replaced_theme;
    appearance.replaced_theme.reset();
    if (theme.empty()) {
      gtk_settings_reset_property(settings, "gtk-theme-name");
    } else {
      g_object_set(settings, "gtk-theme-name", theme.c_str(), nullptr);
    }
  }
}

// One setting's value, from Read or from SettingChanged; false when it is not one of ours.
bool take_setting(Appearance& appearance, const char* name_space, const char* key, GVariant* value) {
  if (g_strcmp0(name_space, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0) {
    // The portal answers 1 for "prefer dark"; anything else is light.
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", is_uint(value, 1), nullptr);
  } else if (g_strcmp0(name_space, appearance_namespace) == 0 && g_strcmp0(key, contrast_key) == 0) {
    appearance.contrast_from_appearance = is_uint(value, 1);  // 1: higher contrast
  } else if (g_strcmp0(name_space, gnome_a11y_namespace) == 0 && g_strcmp0(key, high_contrast_key) == 0) {
    appearance.contrast_from_gnome = is_true(value);
  } else {
    return false;
  }
  return true;
}

// False when the portal did not answer in time: a hanging portal costs the start one wait.
bool read_setting(GDBusConnection* bus, Appearance& appearance, const char* name_space, const char* key) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, portal_service, portal_path, settings_interface, "Read", g_variant_new("(ss)", name_space, key),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, read_timeout_ms, nullptr, &error);
  if (!reply) return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  take_setting(appearance, name_space, key, value);
  return true;
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  auto& appearance = *static_cast<Appearance*>(data);
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  // The high-contrast theme follows a change of the dark preference too.
  if (take_setting(appearance, name_space, key, value)) apply_contrast(appearance);
}

}  // namespace

void follow_portal_color_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings || g_object_get_data(G_OBJECT(settings), followed_key)) return;
  g_object_set_data(G_OBJECT(settings), followed_key, GINT_TO_POINTER(1));
  // Without a session bus there is no portal; asking would autolaunch a bus for nothing.
  if (!session_bus_configured()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Lives as long as the process, like the subscription and the connection it holds.
  auto* appearance = new Appearance();
  const bool answers = read_setting(bus, *appearance, appearance_namespace, color_scheme_key) &&
                       read_setting(bus, *appearance, gnome_a11y_namespace, high_contrast_key) &&
                       read_setting(bus, *appearance, appearance_namespace, contrast_key);
  (void)answers;  // what was read holds; the rest comes with SettingChanged
  apply_contrast(*appearance);
  g_dbus_connection_signal_subscribe(bus, portal_service, settings_interface, "SettingChanged", portal_path,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, appearance, nullptr);
}

}  // namespace quolta::shell
