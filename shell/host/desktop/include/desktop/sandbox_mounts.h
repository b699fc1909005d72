// The paths the web engine's bubblewrap launcher mounts into the sandbox of a web process and
// of its D-Bus proxy, worked out from the environment as the launcher does for this engine
// version, so that a trial run can find out beforehand whether the launch would succeed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quolta::shell {

// One bind as bubblewrap takes it. A "try" bind of a source that does not exist is passed
// over; any other failure to look at its source (a denied directory, a file where a folder
// is expected) ends bubblewrap, and with it the engine.
struct SandboxMount {
  enum class Kind { read_only, read_only_try, read_write, read_write_try, device_try };
  Kind kind;
  std::string path;
  friend bool operator==(const SandboxMount&, const SandboxMount&) = default;
};

// What the launcher reads. from_process() takes the values of this process (after the
// client has set up its environment).
struct SandboxEnvironment {
  std::map<std::string, std::string> variables;  // the environment values the launcher reads
  std::string home;
  std::string config_dir;
  std::string data_dir;
  std::string cache_dir;
  std::string runtime_dir;
  std::vector<std::string> system_data_dirs;
  // The client's web data directory (where the engine keeps media keys); none: not kept.
  std::optional<std::string> web_data_dir;
  unsigned uid = 0;

  static SandboxEnvironment from_process(std::optional<std::string> web_data_dir);
};

// Every bind of a web process's launch and of its D-Bus proxy's, for both display kinds,
// in the launcher's order; the directories that hold the proxies' sockets
// (<runtime dir>/webkitgtk) are left out, as the engine makes them itself.
std::vector<SandboxMount> engine_sandbox_mounts(const SandboxEnvironment& environment);

// The bubblewrap options for `mounts`, with each path mounted at its own place.
std::vector<std::string> bubblewrap_options(const std::vector<SandboxMount>& mounts);

}  // namespace quolta::shell
