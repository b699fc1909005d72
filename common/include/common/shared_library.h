// A shared library opened when it is first needed instead of at start-up. The updater's
// network, signature and archive libraries (and the TLS stacks they pull in) are used only
// from the first update check on; leaving them out of the executable's start-up set keeps
// them out of the client's memory until then. A library, once opened, stays loaded.
#pragma once

#include <initializer_list>
#include <utility>

#include "common/error.h"

namespace quolta::common {

class SharedLibrary {
 public:
  // Opens `soname` (searched like a dependency of the executable); the error is the
  // dynamic linker's own text, which names the library.
  [[nodiscard]] static Result<SharedLibrary> open(const char* soname);

  // Points `slot` at the library's function `name`.
  template <typename Function>
  [[nodiscard]] Result<void> bind(const char* name, Function*& slot) const {
    auto address = symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    slot = reinterpret_cast<Function*>(*address);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  [[nodiscard]] Result<void*> symbol(const char* name) const;

  void* handle_;
};

// The first failure among `results` (binding every function of a library), or success.
[[nodiscard]] inline Result<void> first_failure(std::initializer_list<Result<void>> results) {
  for (const auto& result : results)
    if (!result) return result;
  return {};
}

// The table of functions a kept load result holds, or the error the load failed with.
template <typename Table>
[[nodiscard]] Result<const Table*> table_of(const Result<Table>& loaded) {
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace quolta::common
