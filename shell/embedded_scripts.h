// The shell's page scripts (shell/js/*.js), embedded in the library at build time.
#pragma once

#include <cstddef>
#include <string_view>

// The accessor views the embedded bytes in place and takes their length from the size symbol, so
// no terminating zero is needed.
#define QUOLTA_SHELL_SCRIPT(name)                                        \
  extern const unsigned char js_##name[];                               \
  extern const std::size_t js_##name##_size;                            \
  namespace quolta::shell::scripts {                                    \
  inline std::string_view name() {                                      \
    return {reinterpret_cast<const char*>(js_##name), js_##name##_size}; \
  }                                                                     \
  }

// Declares js_bootstrap and js_bootstrap_size globally and defines scripts::bootstrap(); uses
// belong outside any namespace, since the macro opens its own.
QUOLTA_SHELL_SCRIPT(bootstrap)
QUOLTA_SHELL_SCRIPT(invoke)
QUOLTA_SHELL_SCRIPT(labels)
QUOLTA_SHELL_SCRIPT(core)
QUOLTA_SHELL_SCRIPT(path)
QUOLTA_SHELL_SCRIPT(drag_regions)
QUOLTA_SHELL_SCRIPT(dialog)

#undef QUOLTA_SHELL_SCRIPT
