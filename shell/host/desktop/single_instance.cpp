#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <glib-unix.h>

#include "common/diagnostic.h"
#include "common/unique_fd.h"
#include "desktop/wayland_activation.h"
#include "profile/web_data_dir.h"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quolta::shell {
namespace {

constexpr std::string_view present_request = "present";
constexpr std::string_view presented_reply = "presented\n";
// How long a later start waits for the running instance to answer.
constexpr int answer_timeout_seconds = 5;
// Requests are one short line; anything longer is not ours.
constexpr std::size_t max_request = 1024;
// A holder that is just ending lets go of the name within moments; try again this often.
constexpr int claim_attempts = 40;
constexpr auto claim_retry_pause = std::chrono::milliseconds(50);

struct AbstractAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

AbstractAddress abstract_address(const std::string& name) {
  AbstractAddress result;
  result.address.sun_family = AF_UNIX;
  const std::size_t size = std::min(name.size(), sizeof(result.address.sun_path) - 1);
  std::memcpy(result.address.sun_path + 1, name.data(), size);  // sun_path[0] stays NUL
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return result;
}

bool peer_is_this_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Keeps only printable ASCII, so the id cannot break the one-line request.
std::string clean_startup_id(std::string_view id) {
  std::string clean;
  for (char c : id.substr(0, 256)) {
    if (c > ' ' && c < 127) clean += c;
  }
  return clean;
}

enum class Answer { presented, gone, not_ours, none };

// Asks the holder of `address` to present its window and waits for its answer.
Answer ask_to_present(const AbstractAddress& target, std::string_view startup_id) {
  const common::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned) return Answer::none;
  const int socket = owned.get();
  const timeval timeout{.tv_sec = answer_timeout_seconds, .tv_usec = 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0)
    return errno == EAGAIN || errno == EINPROGRESS ? Answer::none : Answer::gone;
  // Anyone can bind an abstract name; only a process of this user is asked anything.
  if (!peer_is_this_user(socket)) return Answer::not_ours;

  std::string request(present_request);
  if (!startup_id.empty()) request += " " + clean_startup_id(startup_id);
  request += "\n";
  if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return errno == EAGAIN ? Answer::none : Answer::gone;

  std::string reply;
  char buffer[64];
  while (reply.size() < presented_reply.size()) {
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Timed out: it runs but does not answer. Closed: it was ending.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Answer::none : Answer::gone;
  }
  return reply.starts_with(presented_reply) ? Answer::presented : Answer::gone;
}

}  // namespace

// One connection of a later start, read without blocking the UI thread.
struct InstanceLockRequests {
  struct Connection {
    InstanceLock* lock;
    int socket;
    std::string received;
  };

  static gboolean accept_all(gint socket, GIOCondition, gpointer data) {
    auto* lock = static_cast<InstanceLock*>(data);
    for (;;) {
      const int connection = accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR) continue;
        return G_SOURCE_CONTINUE;  // EAGAIN: none left
      }
      if (!peer_is_this_user(connection)) {
        close(connection);
        continue;
      }
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         read_request, new Connection{lock, connection, {}}, [](gpointer data) {
                           auto* connection = static_cast<Connection*>(data);
                           close(connection->socket);
                           delete connection;
                         });
    }
  }

  static gboolean read_request(gint socket, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[256];
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (got <= 0) return G_SOURCE_REMOVE;
    connection->received.append(buffer, static_cast<std::size_t>(got));
    const auto end = connection->received.find('\n');
    if (end == std::string::npos) {
      return connection->received.size() > max_request ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    const std::string line = connection->received.substr(0, end);
    if (line != present_request && !line.starts_with(std::string(present_request) + " ")) return G_SOURCE_REMOVE;
    const std::string startup_id =
        line.size() > present_request.size() ? clean_startup_id(line.substr(present_request.size() + 1)) : "";
    if (connection->lock->present_) connection->lock->present_(startup_id);
    (void)send(socket, presented_reply.data(), presented_reply.size(), MSG_NOSIGNAL);
    return G_SOURCE_REMOVE;
  }
};

InstanceLock::InstanceLock(int socket) : socket_(socket) {}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::serve(PresentRequest present) {
  present_ = std::move(present);
  if (socket_ < 0 || source_) return;
  source_ = g_unix_fd_add(socket_, G_IO_IN, InstanceLockRequests::accept_all, this);
}

void InstanceLock::pause() {
  if (source_) g_source_remove(source_);
  source_ = 0;
}

void InstanceLock::resume() {
  if (socket_ < 0 || source_ || !present_) return;
  source_ = g_unix_fd_add(socket_, G_IO_IN, InstanceLockRequests::accept_all, this);
}

void InstanceLock::release() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

std::string instance_socket_name(std::string_view identifier, const std::filesystem::path& data_directory) {
  // The same directory by any spelling: links and dot segments of the existing part resolved.
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(data_directory, error);
  if (error) key = data_directory.lexically_normal();
  g_autofree gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
  return std::string(identifier) + "/instance/" + std::to_string(geteuid()) + "/" + std::string(hash, 32);
}

InstanceClaim claim_instance(std::string_view identifier, const std::filesystem::path& data_directory,
                             std::string_view startup_id) {
  const AbstractAddress address = abstract_address(instance_socket_name(identifier, data_directory));
  for (int attempt = 0; attempt < claim_attempts; ++attempt) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return {InstanceClaim::Kind::unavailable, nullptr};
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 &&
        listen(socket, SOMAXCONN) == 0) {
      return {InstanceClaim::Kind::claimed, std::make_unique<InstanceLock>(socket)};
    }
    const int error = errno;
    close(socket);
    if (error != EADDRINUSE) return {InstanceClaim::Kind::unavailable, nullptr};
    switch (ask_to_present(address, startup_id)) {
      case Answer::presented: return {InstanceClaim::Kind::presented, nullptr};
      case Answer::none: return {InstanceClaim::Kind::unanswered, nullptr};
      case Answer::not_ours: return {InstanceClaim::Kind::unavailable, nullptr};
      case Answer::gone: std::this_thread::sleep_for(claim_retry_pause); break;
    }
  }
  return {InstanceClaim::Kind::unanswered, nullptr};
}

std::filesystem::path instance_data_directory(std::string_view identifier) {
  if (auto base = local_data_directory()) return *base / identifier;
  return {};  // the engine's default locations: one instance for all such starts
}

std::string launch_startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

std::unique_ptr<InstanceLock> adopt_inherited_instance(std::string_view identifier) {
  const char* value = std::getenv(inherited_instance_variable);
  if (!value) return nullptr;
  const std::string text(value);
  ::unsetenv(inherited_instance_variable);
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number <= STDERR_FILENO || number > INT_MAX) return nullptr;
  const int socket = static_cast<int>(number);

  // Only a listening socket bound to exactly our name is taken over.
  int listening = 0;
  socklen_t size = sizeof listening;
  if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return nullptr;
  const AbstractAddress expected =
      abstract_address(instance_socket_name(identifier, instance_data_directory(identifier)));
  sockaddr_un bound{};
  socklen_t length = sizeof bound;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || length != expected.length ||
      std::memcmp(&bound, &expected.address, length) != 0)
    return nullptr;
  fcntl(socket, F_SETFD, FD_CLOEXEC);
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  return std::make_unique<InstanceLock>(socket);
}

std::unique_ptr<InstanceLock> claim_instance_or_exit(std::string_view identifier, std::string_view product_name) {
  if (auto adopted = adopt_inherited_instance(identifier)) return adopted;
  InstanceClaim claim = claim_instance(identifier, instance_data_directory(identifier), launch_startup_id());
  switch (claim.kind) {
    case InstanceClaim::Kind::claimed: return std::move(claim.lock);
    case InstanceClaim::Kind::unavailable:
      common::diagnostic("{}: cannot make sure that it runs only once on its data directory", product_name);
      return nullptr;
    case InstanceClaim::Kind::presented:
    case InstanceClaim::Kind::unanswered:
      break;
  }
  common::diagnostic("{} is already running{}", product_name,
                     claim.kind == InstanceClaim::Kind::presented ? "; showing its window" : " but does not answer");
  _exit(0);
}

void present_window(GtkWindow* window, const std::string& startup_id) {
  // On Wayland one activation request, with the launcher's token or, without one, with a
  // token of our own that the compositor honours or turns into a request for attention.
  // GTK's own way would send the launcher's token twice and then a token of its own tied
  // to an input event the window never had, which compositors refuse.
  switch (activate_on_wayland(window, startup_id)) {
    case WaylandActivation::with_token:
    case WaylandActivation::asked_attention:
    case WaylandActivation::failed:
      return;
    case WaylandActivation::unsupported:  // GTK's own way (e.g. the GNOME shell protocol)
    case WaylandActivation::not_wayland:
      break;
  }
  if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Without an id from the launcher, the request is as recent as the X server's clock:
  // the user has just started the program again, so the window may take the focus.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (startup_id.empty() && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

}  // namespace quolta::shell
