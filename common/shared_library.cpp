#include "common/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace quolta::common {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // RTLD_NOW: a missing symbol in the library's own dependencies shows here, as an error,
  // rather than as a crash in the middle of a download.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return fail(reason ? reason : fmt::format("{}: cannot be loaded", soname));
  }
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    const char* reason = ::dlerror();
    return fail(reason ? reason : fmt::format("{}: undefined symbol", name));
  }
  return address;
}

}  // namespace quolta::common
