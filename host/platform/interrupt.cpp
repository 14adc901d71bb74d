/*
 * Fills the fixed slots that signal handlers scan. Each path is copied whole, terminator included,
 * before its armed flag is set. A path of INTERRUPT_PATH_SIZE bytes or more is never armed, nor is
 * one given while every slot is armed. keep_on_interrupt disarms every slot holding the path.
 */
#include "interrupt.h"

#include <cstring>

#include "platform.h"

namespace brindle {

char interrupt_paths[INTERRUPT_SLOTS][INTERRUPT_PATH_SIZE];
volatile std::sig_atomic_t interrupt_armed[INTERRUPT_SLOTS];
volatile std::sig_atomic_t status_line_shown;

void remove_on_interrupt(const std::string& path) {
    if (path.size() >= INTERRUPT_PATH_SIZE) return;
    for (int i = 0; i < INTERRUPT_SLOTS; ++i) {
        if (interrupt_armed[i]) continue;
        std::memcpy(interrupt_paths[i], path.c_str(), path.size() + 1);
        interrupt_armed[i] = 1;
        return;
    }
}

void keep_on_interrupt(const std::string& path) {
    for (int i = 0; i < INTERRUPT_SLOTS; ++i)
        if (interrupt_armed[i] && path == interrupt_paths[i]) interrupt_armed[i] = 0;
}

}  // namespace brindle
