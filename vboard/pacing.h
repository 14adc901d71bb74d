// Simulated time held to the wall clock: the board runs a slice, then waits
// until the wall clock has caught up with the cycles it ran. Both bridges
// pace the board with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <poll.h>

namespace vboard {

class RealTimePacer {
public:
    using clock = std::chrono::steady_clock;

    explicit RealTimePacer(uint64_t cycle) { restart(cycle); }
    // Simulated time stood still (the bootloader answers at once, the board
    // waited for its host): pace from here.
    void restart(uint64_t cycle);
    // When the wall clock reaches the simulated cycle.
    clock::time_point due(uint64_t cycle) const;
    // Waits until the wall clock reaches the cycle. With a descriptor, wakes
    // early when it is ready for events, and the board runs ahead by the
    // time that was left, so that it takes up at once what came.
    void wait(uint64_t cycle, int fd = -1, short events = POLLIN);

private:
    clock::time_point wall_start_;
    uint64_t cycle_start_ = 0;
};

}  // namespace vboard
