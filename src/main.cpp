// Quolta Desktop: the program entry. Each executable is compiled with its own update key
// (the maker's, or the tests' key), handed in here.
#include <csignal>

#include "lib.h"

int main() {
  // A write to a closed pipe or socket is reported as an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  quolta::run(QUOLTA_UPDATER_PUBKEY_TEXT);
}
