// The updater public key: Base64 of a minisign .pub file. Each executable defines it
// (the release key, or the test key of the test builds).
#pragma once

namespace quolta {

const char* updater_pubkey();

}  // namespace quolta
