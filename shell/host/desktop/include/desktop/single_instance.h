// One running instance per web data directory. The first start holds an abstract Unix
// socket named after the application, the user and a hash of the data directory's path;
// a later start with the same directory asks the holder to present its window and ends
// without touching the directory. The kernel drops the name with the process that holds
// it, so a crashed instance never blocks the next start, and no session bus is needed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace quolta::shell {

class InstanceLock {
 public:
  // Called on the UI thread for each request of a later start, with the desktop's
  // start-up id (or activation token) that start was given; empty when it had none.
  using PresentRequest = std::function<void(const std::string& startup_id)>;

  explicit InstanceLock(int socket);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts answering later starts on the default main context.
  void serve(PresentRequest present);
  // Gives the name up at once, so that a program started next (a restart) can claim it.
  void release();
  // Stops answering, keeping the name; later starts wait until resume() or until another
  // holder of the same socket (a restart on trial) answers them.
  void pause();
  void resume();
  // The listening socket, -1 once released.
  int descriptor() const { return socket_; }

 private:
  int socket_;
  guint source_ = 0;
  PresentRequest present_;

  friend struct InstanceLockRequests;
};

// What a start found for its data directory.
struct InstanceClaim {
  enum class Kind {
    claimed,      // this process is the instance
    presented,    // another instance runs and has presented its window
    unanswered,   // another instance runs but did not answer in time
    unavailable,  // the name cannot be had (held by another user, no sockets): run anyway
  } kind;
  std::unique_ptr<InstanceLock> lock;  // set when claimed
};

// Claims the instance of application `identifier` for `data_directory`, or asks its
// holder to present itself, passing `startup_id` along. Touches no file.
InstanceClaim claim_instance(std::string_view identifier, const std::filesystem::path& data_directory,
                             std::string_view startup_id);

// Claims the instance of application `identifier` for its web data directory. A later
// start writes one line, that `product_name` is already running, and exits 0 right here
// (its running instance presented, or not answering). Null when the instance cannot be
// made sure of (another user holds the name, no sockets); the process then runs anyway.
std::unique_ptr<InstanceLock> claim_instance_or_exit(std::string_view identifier, std::string_view product_name);

// The variable that hands the instance's listening socket to a restarted program, which
// then holds the instance from its first moment: the name is never free in between.
inline constexpr const char* inherited_instance_variable = "QUOLTA_INSTANCE_FD";

// The instance socket handed over in QUOLTA_INSTANCE_FD, when it is a listening socket
// bound to this application's name for its data directory; the variable is removed.
std::unique_ptr<InstanceLock> adopt_inherited_instance(std::string_view identifier);

// The web data directory the instance is for, as the web view host resolves it; empty
// when there is no local data directory.
std::filesystem::path instance_data_directory(std::string_view identifier);

// The abstract socket name (without its leading NUL) for the current user.
std::string instance_socket_name(std::string_view identifier, const std::filesystem::path& data_directory);

// The start-up id a launcher gave this process: XDG_ACTIVATION_TOKEN (Wayland) or
// DESKTOP_STARTUP_ID (X11); empty when neither is set.
std::string launch_startup_id();

// Raises and focuses `window` (de-iconified, on the current desktop) for a later start.
// On Wayland one activation request: with `startup_id` as the token, or without one with
// a token of the window's own, which the compositor may honour or show as a request for
// attention.
void present_window(GtkWindow* window, const std::string& startup_id);

}  // namespace quolta::shell
