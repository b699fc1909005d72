/*
 * Works out which host paths a sandboxed engine process gets to see and spells them as bubblewrap
 * options. SandboxEnvironment::from_process takes a snapshot of variables and folders,
 * engine_sandbox_mounts turns it into a list of mounts, and bubblewrap_options turns that list
 * into arguments. The add_ helpers share one MountList and append to it in call order; duplicates
 * stay in. Links are resolved on the file system while the list is built, so the same snapshot can
 * give another list once links change.
 */
#include "desktop/sandbox_mounts.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <gio/gio.h>

namespace quolta::shell {
namespace {

using Kind = SandboxMount::Kind;

// The environment values the launcher reads, with the defaults it falls back to.
constexpr const char* read_variables[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "LD_LIBRARY_PATH",
    "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY",
    "GST_PRESET_PATH", "GST_DEBUG_FILE", "GST_DEBUG_DUMP_DOT_DIR", "GST_PLUGIN_SCANNER", "GST_INSTALL_PLUGINS_HELPER",
    "GST_PTP_HELPER", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
};

// Appends to a vector that the caller owns, so it must not outlive that vector.
class MountList {
 public:
  explicit MountList(std::vector<SandboxMount>& out) : out_(out) {}

  // Takes the path as it stands: no test for existence, no link resolved, no empty path dropped.
  void add(Kind kind, const std::string& path) { out_.push_back({kind, path}); }

  // The launcher's "bind if it exists": a link's resolved target first (so a link cannot
  // point out of the sandbox), then the path itself except below /etc, which is mounted
  // whole.
  void bind_if_exists(const std::string& path, Kind kind = Kind::read_only_try) {
    // Empty paths do arrive here, from a variable set to nothing, from a gap in a list such as
    // "/a::/b", or from parent_of on a bare file name.
    if (path.empty()) return;
    std::error_code error;
    // The error_code form does not throw. For a path that does not exist it reports an error, and
    // the path itself is still added below, so a caller that may name a missing path needs one of
    // the "try" kinds.
    const auto resolved = std::filesystem::canonical(path, error);
    // With /home/a/.fonts linking to /data/fonts, this adds /data/fonts and the next line adds
    // /home/a/.fonts.
    if (!error && resolved.string() != path) add(kind, resolved.string());
    // The test looks at the path as given, not at its target: a link below /etc that leads
    // elsewhere still gets its target mounted.
    if (!std::string_view(path).starts_with("/etc/")) add(kind, path);
  }

  // Every entry of a colon-separated list variable; false when it is not set.
  bool bind_list(const SandboxEnvironment& environment, const char* name) {
    // A variable that is set but empty counts as set: it adds nothing, yet the answer is true, so
    // the caller does not turn to its fallback variable.
    const auto found = environment.variables.find(name);
    if (found == environment.variables.end()) return false;
    std::string_view list = found->second;
    for (;;) {
      // For "/a:/b" the first round takes /a and cuts the list to "/b"; the second finds no colon,
      // takes the whole rest and ends.
      const auto end = list.find(':');
      bind_if_exists(std::string(list.substr(0, end)));
      if (end == std::string_view::npos) return true;
      list.remove_prefix(end + 1);
    }
  }

 private:
  std::vector<SandboxMount>& out_;
};

// The fallback stands in for an unset variable alone; one set to an empty string gives the empty
// string.
std::string value_or(const SandboxEnvironment& environment, const char* name, std::string fallback) {
  const auto found = environment.variables.find(name);
  return found == environment.variables.end() ? fallback : found->second;
}

std::optional<std::string> value_of(const SandboxEnvironment& environment, const char* name) {
  const auto found = environment.variables.find(name);
  if (found == environment.variables.end()) return std::nullopt;
  return found->second;
}

std::string join(const std::string& directory, std::string_view name) {
  // The returned string is a copy, made before g_autofree releases GLib's buffer.
  g_autofree char* path = g_build_filename(directory.c_str(), std::string(name).c_str(), nullptr);
  return path;
}

// Works on the text without touching the disk: "/a/b" gives "/a", a bare "b" gives an empty
// string.
std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The directory of the first "path=" in a D-Bus address, as the launcher finds it.
std::optional<std::string> directory_of_bus_socket(const std::optional<std::string>& address) {
  if (!address || !address->starts_with("unix:")) return std::nullopt;
  const auto start = address->find("path=");
  if (start == std::string::npos) return std::nullopt;
  // In "unix:path=/run/user/1000/bus,guid=1" start is 5 and end is 28, so 18 characters from
  // position 10 are taken: /run/user/1000/bus, whose folder is /run/user/1000.
  const auto end = address->find(',', start);
  const std::string path = address->substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFile) parent = g_file_get_parent(file);
  // The root folder has no parent.
  if (!parent) return std::nullopt;
  return std::string(g_file_peek_path(parent));
}

void add_display(MountList& mounts, const SandboxEnvironment& environment) {
  // X11: the display's socket file and the authority file.
  if (auto display = value_of(environment, "DISPLAY"); display && display->size() > 1 && (*display)[0] == ':' &&
                                                       g_ascii_isdigit((*display)[1])) {
    // For ":10.1" end stops at 3, at the dot, which leaves "10" and the socket /tmp/.X11-unix/X10.
    // A display with a host name before the colon never gets here and adds no socket.
    std::size_t end = 1;
    while (end < display->size() && g_ascii_isdigit((*display)[end])) ++end;
    mounts.bind_if_exists("/tmp/.X11-unix/X" + display->substr(1, end - 1), Kind::read_write_try);
  }
  // The file in the home folder is used when the variable is unset; set but empty, neither is
  // mounted.
  if (auto authority = value_of(environment, "XAUTHORITY")) mounts.bind_if_exists(*authority);
  else mounts.bind_if_exists(join(environment.home, ".Xauthority"));
  // Wayland: the compositor's socket in the runtime directory.
  mounts.bind_if_exists(join(environment.runtime_dir, value_or(environment, "WAYLAND_DISPLAY", "wayland-0")),
                        Kind::read_write_try);
}

void add_sound(MountList& mounts, const SandboxEnvironment& environment) {
  // A server named by the variable replaces the default socket folder, even when it is not a
  // "unix:" one and adds no mount here.
  if (auto server = value_of(environment, "PULSE_SERVER")) {
    if (server->starts_with("unix:")) mounts.bind_if_exists(server->substr(5), Kind::read_write_try);
  } else {
    mounts.bind_if_exists(join(environment.runtime_dir, "pulse"), Kind::read_write_try);
  }
  if (auto config = value_of(environment, "PULSE_CLIENTCONFIG")) mounts.bind_if_exists(*config);
  mounts.bind_if_exists(join(environment.config_dir, "pulse"));
  mounts.bind_if_exists(join(environment.home, ".pulse"));
  mounts.bind_if_exists(join(environment.home, ".asoundrc"));
  mounts.bind_if_exists("/run/pulse", Kind::read_write_try);
  // Device nodes need the device kind, because bubblewrap's ordinary binds do not allow device
  // access.
  mounts.bind_if_exists("/dev/snd", Kind::device_try);
  mounts.bind_if_exists("/tmp/sndio", Kind::read_write_try);
  mounts.bind_if_exists("/tmp/sndio-" + std::to_string(environment.uid), Kind::read_write_try);
  mounts.bind_if_exists(join(environment.home, ".sndio"), Kind::read_write_try);
}

void add_fonts(MountList& mounts, const SandboxEnvironment& environment) {
  mounts.bind_if_exists(join(environment.config_dir, "fontconfig"));
  mounts.bind_if_exists(join(environment.home, ".fontconfig"));
  mounts.bind_if_exists(join(environment.cache_dir, "fontconfig"), Kind::read_write_try);
  mounts.bind_if_exists(join(environment.home, ".fonts.conf"));
  mounts.bind_if_exists(join(environment.config_dir, ".fonts.conf.d"));
  mounts.bind_if_exists(join(environment.data_dir, "fonts"));
  mounts.bind_if_exists(join(environment.home, ".fonts"));
  for (const std::string& system : environment.system_data_dirs) mounts.bind_if_exists(join(system, "fonts"));
  mounts.bind_if_exists("/var/cache/fontconfig");
}

void add_gstreamer(MountList& mounts, const SandboxEnvironment& environment) {
  // The variable with the version suffix wins; the plain one is read when the first is unset.
  if (!mounts.bind_list(environment, "GST_PLUGIN_PATH_1_0")) mounts.bind_list(environment, "GST_PLUGIN_PATH");
  if (!mounts.bind_list(environment, "GST_PLUGIN_SYSTEM_PATH_1_0")) mounts.bind_list(environment, "GST_PLUGIN_SYSTEM_PATH");
  // The registry's folder is mounted writable: its parent, which by default is the whole
  // cache directory.
  const std::string registry = value_or(environment, "GST_REGISTRY", join(environment.cache_dir, "gstreamer-1.0"));
  mounts.bind_if_exists(parent_of(registry), Kind::read_write_try);
  mounts.bind_list(environment, "GST_PRESET_PATH");
  if (auto debug_file = value_of(environment, "GST_DEBUG_FILE"))
    mounts.bind_if_exists(parent_of(*debug_file), Kind::read_write_try);
  if (auto dot_dir = value_of(environment, "GST_DEBUG_DUMP_DOT_DIR"))
    mounts.bind_if_exists(parent_of(*dot_dir), Kind::read_write_try);
  // Where /lib64 links to /usr/lib64, the ".." applies after the link, so an existing helper
  // resolves to /usr/libexec/gstreamer-1.0/gst-plugin-scanner.
  mounts.bind_if_exists("/lib64/../libexec/gstreamer-1.0/gst-plugin-scanner");
  mounts.bind_if_exists("/lib64/../libexec/gstreamer-1.0/gst-ptp-helper");
  mounts.bind_if_exists(value_or(environment, "GST_PLUGIN_SCANNER", "/usr/libexec/gstreamer-1.0/gst-plugin-scanner"));
  mounts.bind_if_exists(
      value_or(environment, "GST_INSTALL_PLUGINS_HELPER", "/usr/libexec/gstreamer-1.0/gst-install-plugins-helper"));
  mounts.bind_if_exists(value_or(environment, "GST_PTP_HELPER", "/usr/libexec/gstreamer-1.0/gst-ptp-helper"));
}

void add_gtk_data(MountList& mounts, const SandboxEnvironment& environment) {
  mounts.bind_if_exists(join(environment.config_dir, "gtk-3.0"));
  mounts.bind_if_exists(join(environment.data_dir, "themes"));
  mounts.bind_if_exists(join(environment.home, ".themes"));
  mounts.bind_if_exists(join(environment.home, ".icons"));
}

}  // namespace

SandboxEnvironment SandboxEnvironment::from_process(std::optional<std::string> web_data_dir) {
  SandboxEnvironment environment;
  // Unset variables stay out of the map, which is how the helpers tell unset from empty. A
  // variable that a helper looks up must also stand in read_variables, or it will look unset.
  for (const char* name : read_variables)
    if (const char* value = std::getenv(name)) environment.variables.emplace(name, value);
  environment.home = g_get_home_dir();
  environment.config_dir = g_get_user_config_dir();
  environment.data_dir = g_get_user_data_dir();
  environment.cache_dir = g_get_user_cache_dir();
  environment.runtime_dir = g_get_user_runtime_dir();
  for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) environment.system_data_dirs.emplace_back(*dir);
  environment.web_data_dir = std::move(web_data_dir);
  environment.uid = ::getuid();
  return environment;
}

std::vector<SandboxMount> engine_sandbox_mounts(const SandboxEnvironment& environment) {
  std::vector<SandboxMount> out;
  MountList mounts(out);
  // Mounted for every sandboxed process, whether or not they exist.
  for (const char* fixed : {"/etc", "/sys/block", "/sys/bus", "/sys/class", "/sys/dev", "/sys/devices"})
    mounts.add(Kind::read_only, fixed);
  // The D-Bus proxy's own: the folders of the bus sockets it connects to.
  if (auto session = directory_of_bus_socket(value_of(environment, "DBUS_SESSION_BUS_ADDRESS")))
    mounts.add(Kind::read_write, *session);
  if (auto accessibility = directory_of_bus_socket(value_of(environment, "AT_SPI_BUS_ADDRESS")))
    mounts.add(Kind::read_write, *accessibility);
  mounts.bind_list(environment, "LD_LIBRARY_PATH");
  // Mounting /etc brings in the links but not targets outside it, such as a resolv.conf kept under
  // /run. A plain file resolves to itself and needs no mount of its own.
  for (const char* file : {"/etc/resolv.conf", "/etc/localtime"}) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(file, error);
    if (!error && resolved.string() != file) mounts.add(Kind::read_only, resolved.string());
  }
  mounts.bind_if_exists("/run/systemd/journal/socket");
  mounts.bind_if_exists("/run/systemd/journal/stdout");
  // The web process's.
  add_display(mounts, environment);
  // The folder is added without a look at the disk; the "try" kind lets bubblewrap skip it while
  // it does not exist.
  if (environment.web_data_dir) mounts.add(Kind::read_write_try, *environment.web_data_dir + "/mediakeys/v1");
  add_sound(mounts, environment);
  add_fonts(mounts, environment);
  add_gstreamer(mounts, environment);
  for (const char* device : {"/dev/dri", "/dev/mali", "/dev/mali0", "/dev/umplock", "/dev/nvidiactl", "/dev/nvidia0",
                             "/dev/nvidia", "/dev/kgsl-3d0", "/dev/ion"})
    mounts.add(Kind::device_try, device);
  add_gtk_data(mounts, environment);
  return out;
}

// Each mount becomes three arguments, for example --ro-bind /etc /etc: option, source on the host,
// place in the sandbox. The order is kept because bubblewrap applies its mounts in the order
// given.
std::vector<std::string> bubblewrap_options(const std::vector<SandboxMount>& mounts) {
  std::vector<std::string> options;
  for (const SandboxMount& mount : mounts) {
    // The "-try" options skip a missing source, while the others make bubblewrap fail. A new Kind
    // needs its case here, or its two paths would follow without an option.
    switch (mount.kind) {
      case Kind::read_only: options.emplace_back("--ro-bind"); break;
      case Kind::read_only_try: options.emplace_back("--ro-bind-try"); break;
      case Kind::read_write: options.emplace_back("--bind"); break;
      case Kind::read_write_try: options.emplace_back("--bind-try"); break;
      case Kind::device_try: options.emplace_back("--dev-bind-try"); break;
    }
    options.push_back(mount.path);
    options.push_back(mount.path);
  }
  return options;
}

}  // namespace quolta::shell
