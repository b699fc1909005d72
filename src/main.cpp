// Quolta Desktop: the program entry.
#include <csignal>

#include "lib.h"

int main() {
  // A write to a closed pipe or socket is reported as an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  quolta::run();
}
