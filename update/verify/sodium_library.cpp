/*
 * Opens libsodium at run time and collects the functions needed into a table, which sodium_library
 * hands out after the first call has loaded it.
 */
#include "sodium_library.h"

#include "common/shared_library.h"

namespace quolta::update {
namespace {

common::Result<SodiumLibrary> load() {
  auto library = common::SharedLibrary::open(QUOLTA_SODIUM_SONAME);
  if (!library) return std::unexpected(library.error());
  SodiumLibrary sodium{};
  // Needed only during loading, so it is not part of the table.
  decltype(&::sodium_init) init = nullptr;
  auto bound = common::first_failure({
      library->bind("sodium_init", init),
      library->bind("crypto_sign_verify_detached", sodium.sign_verify_detached),
      library->bind("crypto_generichash", sodium.generichash),
  });
  if (!bound) return std::unexpected(bound.error());
  // sodium_init returns 1 when it has already run, so only negative values are failures.
  if (init() < 0) return common::fail("libsodium could not be initialised");
  return sodium;
}

}  // namespace

common::Result<const SodiumLibrary*> sodium_library() {
  // The static is initialised once even with concurrent callers. A failure is kept too, so loading
  // is not tried again.
  static const common::Result<SodiumLibrary> loaded = load();
  return common::table_of(loaded);
}

}  // namespace quolta::update
