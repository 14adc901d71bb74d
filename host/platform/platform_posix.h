// What the POSIX backend's files share.
#pragma once

#include <csignal>

namespace brindle {

// The serial port that holds its terminal's exclusive flag (-1: none), for
// the interrupt handler to give it up: on a pseudo-terminal the flag
// outlives the program, and every later opener but root would be refused.
extern volatile sig_atomic_t posix_exclusive_fd;

// Gives up a terminal's exclusive flag. Harmless on what is not a terminal
// (ENOTTY); safe in a signal handler.
void release_exclusive(int fd);

}  // namespace brindle
