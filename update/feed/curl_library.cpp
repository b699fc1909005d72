/*
 * Binds the libcurl functions by name from a shared library at run time into a table of function
 * pointers, runs libcurl's global setup through that table, and keeps the outcome in a
 * function-local static that callers share.
 */
#include "curl_library.h"

#include "common/shared_library.h"

namespace quolta::update {
namespace {

common::Result<CurlLibrary> load() {
  auto library = common::SharedLibrary::open(QUOLTA_CURL_SONAME);
  if (!library) return std::unexpected(library.error());
  CurlLibrary curl{};
  // The braced list evaluates all the binds in order before first_failure sees them, so one failed
  // bind doesn't skip the later ones.
  auto bound = common::first_failure({
      library->bind("curl_global_init", curl.global_init),
      library->bind("curl_easy_init", curl.easy_init),
      library->bind("curl_easy_setopt", curl.easy_setopt),
      library->bind("curl_easy_perform", curl.easy_perform),
      library->bind("curl_easy_getinfo", curl.easy_getinfo),
      library->bind("curl_easy_strerror", curl.easy_strerror),
      library->bind("curl_easy_cleanup", curl.easy_cleanup),
      library->bind("curl_slist_append", curl.slist_append),
      library->bind("curl_slist_free_all", curl.slist_free_all),
  });
  if (!bound) return std::unexpected(bound.error());
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return common::fail("could not set up the HTTP client");
  return curl;
}

}  // namespace

common::Result<const CurlLibrary*> curl_library() {
  // Concurrent first callers wait here until one load finishes.
  static const common::Result<CurlLibrary> loaded = load();
  return common::table_of(loaded);
}

}  // namespace quolta::update
