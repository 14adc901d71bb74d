// The files that remove_on_interrupt has armed, read by the platform
// backends' interrupt handlers. A slot is armed only once its path is whole.
#pragma once

#include <csignal>
#include <cstddef>

namespace brindle {

constexpr int INTERRUPT_SLOTS = 2;
constexpr size_t INTERRUPT_PATH_SIZE = 4096;

extern char interrupt_paths[INTERRUPT_SLOTS][INTERRUPT_PATH_SIZE];
extern volatile std::sig_atomic_t interrupt_armed[INTERRUPT_SLOTS];

// Set while the status line is on the screen below an open line: a handler
// that ends the program writes STATUS_CLEAR to standard output first (down
// to the status, clear it, back up), so that no status is left behind.
extern volatile std::sig_atomic_t status_line_shown;
constexpr char STATUS_CLEAR[] = "\033[1B\033[2K\033[1A";

}  // namespace brindle
