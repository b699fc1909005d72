// libsodium's functions for signature checks, from the library opened at the first check.
#pragma once

#include <sodium.h>

#include "common/error.h"

namespace quolta::update {

struct SodiumLibrary {
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
  decltype(&::crypto_generichash) generichash;
};

// Opened and initialised once per process; later calls give the same table or the same error.
common::Result<const SodiumLibrary*> sodium_library();

}  // namespace quolta::update
