// Quolta Desktop: the program entry. Each executable is compiled with its own update key
// (the maker's, or the tests' key), handed in here.
#include <csignal>

#include "common/standard_streams.h"
#include "lib.h"

int main() {
  // Before anything opens a descriptor: closed standard streams would hand their numbers
  // to whatever opens next (the display's connection), and a later line on standard error
  // would go there.
  quolta::common::open_closed_standard_streams();
  // A write to a closed pipe or socket is reported as an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  quolta::run(QUOLTA_UPDATER_PUBKEY_TEXT);
}
