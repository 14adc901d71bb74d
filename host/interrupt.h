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

}  // namespace brindle
