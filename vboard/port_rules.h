// The rules of the cartridge's side that the firmware must keep, checked as
// the lines change: latches clocked by the end of an /IO1 or /IO2 strobe
// need the address, the data and R/W steady from 20 ns before it to 5 ns
// after it (74LS273), and a C64 never has R/W low while /ROML or /ROMH is
// low.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "part_timing.h"

namespace vboard {

// A rule that the firmware broke: the cycle and what.
struct TimingFault {
    uint64_t cycle;
    std::string what;
};

class PortRules {
public:
    // A change at the cartridge, made by the firmware's instruction at
    // `cycle`: the address starts to change at `from` and is steady at
    // `settled`; the data and R/W change at `at`.
    void address_changed(uint64_t cycle, Ps from, Ps settled);
    void data_changed(uint64_t cycle, Ps at);
    void rw_changed(uint64_t cycle, Ps at);
    // The end of an /IO strobe reaches the latches at `edge`; `data_driven`
    // when the board drives the data lines.
    void strobe_ended(uint64_t cycle, Ps edge, bool data_driven);
    // Whether R/W is low with /ROML or /ROMH low, from `cycle` on.
    void rom_write(uint64_t cycle, bool now);
    const std::vector<TimingFault>& faults() const { return faults_; }

private:
    void held(uint64_t cycle, Ps at, const char* what);
    void fault(uint64_t cycle, std::string what);

    // When the address, the data and R/W last changed at the cartridge, and
    // until when the last strobe's end needs them held.
    Ps address_changed_ = 0, data_changed_ = 0, rw_changed_ = 0, hold_until_ = -1;
    bool rom_write_ = false;  // R/W low with a ROM selected
    std::vector<TimingFault> faults_;
};

}  // namespace vboard
