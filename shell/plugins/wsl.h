// Detection of the Windows Subsystem for Linux, where the desktop's opener lives on the
// Windows side.
#pragma once

#include <string_view>

namespace quolta::shell {

// True when this process runs inside the Windows Subsystem for Linux and not inside a
// Docker container there. Looked up once per process.
bool running_in_wsl();

// The decision itself, from the texts of /proc/sys/kernel/osrelease, /proc/version and
// /proc/self/cgroup (empty when unreadable) and whether /.dockerenv exists.
bool is_wsl(std::string_view osrelease, std::string_view version, bool dockerenv_exists,
            std::string_view cgroup);

}  // namespace quolta::shell
