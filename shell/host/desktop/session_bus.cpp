#include "desktop/session_bus.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quolta::shell {
namespace {

// An address no transport accepts: GIO and libdbus fail at once instead of autolaunching.
constexpr const char* no_bus_address = "disabled:";

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// D-Bus address values escape bytes as %XX.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// `path` as an address value: bytes outside the optionally-escaped set become %XX.
std::string escape(std::string_view path) {
  constexpr std::string_view plain = "-_/\\.*";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || plain.find(c) != std::string_view::npos) {
      out += c;
    } else {
      constexpr const char* digits = "0123456789abcdef";
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

// The socket path of a "unix:…path=…" entry, if it has one.
std::optional<std::string> unix_socket_path(std::string_view entry) {
  constexpr std::string_view transport = "unix:";
  if (!entry.starts_with(transport)) return std::nullopt;
  entry.remove_prefix(transport.size());
  for (std::string_view pair : split(entry, ',')) {
    if (pair.starts_with("path=")) return unescape(pair.substr(5));
  }
  return std::nullopt;
}

bool gone(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Replaces variable `name` by its live part, or removes it when nothing of it is live.
void drop_stale(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || std::strcmp(value, no_bus_address) == 0) return;
  if (auto live = live_bus_address(value)) {
    if (*live != value) setenv(name, live->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::optional<std::string> runtime_bus_socket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat info{};
  if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return socket;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> live_bus_address(std::string_view address) {
  std::string live;
  for (std::string_view entry : split(address, ';')) {
    if (entry.empty()) continue;
    if (auto path = unix_socket_path(entry); path && gone(*path)) continue;
    if (!live.empty()) live += ';';
    live += entry;
  }
  if (live.empty()) return std::nullopt;
  return live;
}

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::strcmp(address, no_bus_address) != 0;
  // Where a systemd user session puts the bus; clients use it without autolaunching.
  return runtime_bus_socket().has_value();
}

void prepare_desktop_buses() {
  drop_stale("DBUS_SESSION_BUS_ADDRESS");
  drop_stale("AT_SPI_BUS_ADDRESS");
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    // GTK's accessibility bridge, GTK itself, the engine's accessibility lookup and the
    // settings backend of the engine's processes all ask for the session bus; without an
    // address each would autolaunch one through X11 that outlives the run. The variable is
    // inherited, so the engine's processes and programs the client starts do not either.
    const auto socket = runtime_bus_socket();
    setenv("DBUS_SESSION_BUS_ADDRESS", socket ? ("unix:path=" + escape(*socket)).c_str() : no_bus_address, 1);
  }
  const char* accessibility = std::getenv("AT_SPI_BUS_ADDRESS");
  if (!session_bus_configured() && !(accessibility && *accessibility)) setenv("NO_AT_BRIDGE", "1", 0);
}

}  // namespace quolta::shell
