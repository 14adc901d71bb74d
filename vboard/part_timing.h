// The time the parts between the firmware's pins and the data it reads
// take, and when the cartridge's outputs are valid after a change of the
// lines it sees.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "cartridge.h"
#include "mcu.h"

namespace vboard {

// What the parts take, in nanoseconds. The defaults are the worst case of
// the board's parts and of the slowest cartridge ROMs.
struct PartTimes {
    // The ATmega32U4's pins: a write shows when its instruction ends, and a
    // read sees the pin as it was half a clock before its instruction (the
    // input synchronizer). Off, as simavr alone has them: the pins change at
    // the write and a read sees them as they are.
    bool pin_phases = true;
    uint32_t pin_out = 10;      // a pin's driver, the end of the write to the line
    uint32_t clock_to_q0 = 35;  // counter: counting edge to Q0 (74HC4040, 4.5 V, 85 °C)
    uint32_t stage = 19;        // counter: each further stage of the ripple
    uint32_t reset_to_q = 35;   // counter: reset (MR) to its outputs
    uint32_t logic = 35;        // the cartridge's logic between A12, a select or a strobe and the chips
    uint32_t rom = 450;         // ROM: address or select to valid data
};

// The parts of a profile: "worst" (the defaults), "typical", or "ideal"
// (no part takes time and the pins are as simavr has them); nothing for
// another name.
std::optional<PartTimes> part_times(const std::string& profile);

// Time on the port, in picoseconds from power-up.
using Ps = int64_t;
constexpr Ps PS_PER_CYCLE = 1000000000000 / CPU_HZ;  // 62.5 ns
constexpr Ps NS = 1000;
constexpr Ps cycle_time(uint64_t cycle) { return static_cast<Ps>(cycle) * PS_PER_CYCLE; }

// The cartridge's outputs after the changes of the lines it sees: a change
// lets them go from when it starts and makes them valid again the ROM's
// access time after it has settled. Reads come in time order, so what no
// later read can see is dropped.
class OutputSettling {
public:
    explicit OutputSettling(uint32_t rom_ns) : rom_(rom_ns * NS) {}
    void clear() { changes_.clear(); }
    // The lines change from `from` and are settled, as `lines`, at `settled`.
    void changed(Ps from, Ps settled, const PortLines& lines);
    struct Seen {
        std::optional<PortLines> lines;  // the last change started by then; none before the first
        bool valid;                      // no change started by then is still settling
    };
    // What the cartridge's outputs show at `at`.
    Seen at(Ps at);

private:
    struct Change {
        Ps from, valid;
        PortLines lines;
    };
    Ps rom_;
    std::deque<Change> changes_;
};

}  // namespace vboard
