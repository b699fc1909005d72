// Starting other programs — a package tool, the system opener's launchers, this program
// again after an update — always with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

#include "common/error.h"

namespace quolta::common {

// Where one of the started program's standard streams is connected.
struct ChildStream {
  enum class Use { inherit, null, descriptor };
  Use use = Use::inherit;
  int fd = -1;  // with Use::descriptor: a descriptor of this process, which stays open here

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Use::null}; }  // /dev/null
  static ChildStream from(int fd) { return {Use::descriptor, fd}; }
};

struct SpawnOptions {
  ChildStream in;
  ChildStream out;
  ChildStream err;
  bool search_path = true;   // a name without "/" is looked up in PATH, as execvp does
  bool new_session = false;  // its own session and process group: no controlling terminal
  // Started through an intermediate process that ends at once, so the program is reparented
  // away: never this process's child, nothing to wait for, no zombie left.
  bool detached = false;
};

// Starts `argv[0]` with `argv`, this process's environment and working directory, the
// streams as asked, none of this process's other descriptors, no blocked signals and SIGPIPE
// at its default (the client ignores it, and an ignored signal stays ignored across exec).
// Returns once the program has been executed: its process id, which the caller must wait
// for, or 0 when detached. Fails with "{} (os error {})" when it could not be executed
// (missing, not executable) or the process could not be made.
[[nodiscard]] Result<pid_t> spawn_program(std::span<const std::string> argv, const SpawnOptions& options);

// In a forked child before exec: no blocked signals and SIGPIPE at its default, the signal
// state a program expects. Async-signal-safe; for children started by other means than
// spawn_program (a spawn that must hand over descriptors at fixed numbers).
void reset_signals_for_exec() noexcept;

}  // namespace quolta::common
