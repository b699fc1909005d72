// The minisign public key (Base64 of the .pub file) that update packages must be signed
// with. Each executable is compiled with its own key: the maker's, or the tests' key.
#include "config/updater_pubkey.h"

namespace quolta {

const char* updater_pubkey() { return QUOLTA_UPDATER_PUBKEY_TEXT; }

}  // namespace quolta
