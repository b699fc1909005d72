// Standard input, output and error that are always open, so that no later descriptor
// (the display's connection, a log file) takes their numbers.
#pragma once

namespace quolta::common {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; open ones stay as they
// are. Call first thing in main, before anything opens a descriptor.
void open_closed_standard_streams() noexcept;

}  // namespace quolta::common
