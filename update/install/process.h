// Running a helper program (a package tool, a password prompt) with an argument vector. The
// program is looked up on PATH as execvp does and started directly — never through a shell.
#pragma once

#include <span>
#include <string>

#include "common/error.h"
#include "install_wiped_bytes.h"

namespace quolta::update {

struct ProcessStreams {
  enum class In { inherit, null, feed };
  enum class Out { inherit, discard, capture };

  In in = In::inherit;
  // With In::feed: written to the program's standard input, which is then closed.
  std::span<const char> feed;
  Out out = Out::inherit;
  Out err = Out::inherit;  // capture is not offered for standard error; it counts as discard
};

struct ProcessOutcome {
  int wait_status = 0;
  WipedBytes output;  // standard output, with Out::capture

  bool succeeded() const;  // exited normally with status 0
};

// Starts `argv[0]` with `argv`, inheriting the environment and working directory, feeds and
// collects the streams as asked, and waits for it. Errors are the OS errors of starting it,
// writing to it or waiting for it; the program is always waited for before returning.
[[nodiscard]] common::Result<ProcessOutcome> run_process(std::span<const std::string> argv, const ProcessStreams& streams);

}  // namespace quolta::update
