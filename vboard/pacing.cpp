#include "pacing.h"

#include <ctime>
#include <ratio>
#include <thread>

#include "mcu.h"

namespace vboard {

void RealTimePacer::restart(uint64_t cycle) {
    wall_start_ = clock::now();
    cycle_start_ = cycle;
}

RealTimePacer::clock::time_point RealTimePacer::due(uint64_t cycle) const {
    using Cycles = std::chrono::duration<uint64_t, std::ratio<1, CPU_HZ>>;
    return wall_start_ + std::chrono::duration_cast<clock::duration>(Cycles(cycle - cycle_start_));
}

void RealTimePacer::wait(uint64_t cycle, int fd, short events) {
    clock::time_point until = due(cycle), now = clock::now();
    if (until <= now) return;
    if (fd < 0) {
        std::this_thread::sleep_until(until);
        return;
    }
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{fd, events, 0};
    if (ppoll(&p, 1, &timeout, nullptr) > 0) {
        now = clock::now();
        if (now < until) wall_start_ -= until - now;
    }
}

}  // namespace vboard
