// The board's side of the cartridge port: its wiring from the ATmega32U4
// pins to the cartridge, the external 12-bit address counter, and the time
// the parts between the firmware's pins and the data it reads take.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cartridge.h"
#include "mcu.h"

namespace vboard {

// How R/W reaches the cartridge: from PE6, or tied low as on boards built
// before that wire (every cycle a write cycle).
enum class RwWiring { pe6, tied_low };

// The edge of its clock input on which the address counter counts: the
// 74HC4040's falling edge, or the rising edge of a counter of another kind.
enum class CounterEdge { falling, rising };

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

struct PortTiming {
    PartTimes parts;
    CounterEdge counter_edge = CounterEdge::falling;
};

// A broken line between the board and the cartridge's chips, as a bad
// solder joint or a dirty contact breaks one: the same every time it is read.
//  - stuck low or high: the line holds that level for the board and the
//    cartridge alike (a short to a rail, a bridge to a supply trace).
//  - open: the two sides no longer meet. The cartridge's input floats high,
//    as TTL and NMOS inputs do (an address line reads 1, a select or strobe
//    never arrives, R/W stays a read). A data line's ATmega pin keeps the
//    level it last had while nothing pulls it (its own capacitance) and
//    rises to 1 once its pull-up is on (20-50 kOhm into some 20 pF: 1 us
//    here); the cartridge's side of it reads 1.
//  - bridged (data lines only): two of the ROM's outputs joined. Where they
//    disagree, the one driving low wins: the ROMs of C64 cartridges (MOS mask
//    ROMs, NMOS EPROMs) sink several mA but source a fraction of one (the
//    pull-up of an NMOS output), so the joined node sits near 0 V, well
//    below the ATmega's VIL of 1.5 V. Both lines read the AND of the two.
//    (Two CMOS outputs of like strength would meet near VCC/2, between VIL
//    and VIH, and read as noise, which -r catches: not modelled.)
struct LineFault {
    enum class Kind : uint8_t { low, high, open, bridge };
    Kind kind;
    std::string line;  // as the wiring table names it: "D3", "A7", "/ROML", "R/W"
    std::string other; // a bridge's second data line
};

// A fault from its text: "D3=low", "A12=open", "/ROML=open", "D3+D4" (a
// bridge); nothing, with why, for a line or level that does not fit.
std::optional<LineFault> parse_fault(const std::string& text, std::string& why);

// A timing rule that the firmware broke: the cycle and what.
struct TimingFault {
    uint64_t cycle;
    std::string what;
};

// The board's side of the port: follows the firmware's pins, keeps the
// counter, and drives /GAME, /EXROM and the data lines from the cartridge.
// The data lines take their levels when the firmware reads them: what the
// cartridge drove at the instant the read sees, or random bits (from a
// seeded generator, so a run repeats) while a change of the lines the
// cartridge sees has not yet reached its outputs; a ROM keeps its data for
// no time after its address changes.
class CartridgePort {
public:
    CartridgePort(Mcu& mcu, Cartridge* cartridge, RwWiring rw = RwWiring::pe6, PortTiming timing = {});
    void set_cartridge(Cartridge* cartridge);
    // Called for every pin edge the firmware makes, every change of a
    // direction register, and before every read of a pin register.
    void pin_changed(const PinEdge& edge);
    void direction_changed(uint64_t cycle, char port, uint8_t ddr);
    void before_read(uint64_t cycle, char port);
    uint16_t counter() const { return counter_; }
    PortLines lines() const;
    // A bad contact: each byte the board samples (each new address or chip
    // select) comes with one data line flipped, with this probability. The
    // same seed gives the same faults.
    void set_flaky(double rate, uint32_t seed);
    // A broken line (LineFault), from now on; any number of them.
    void add_fault(const LineFault& fault);
    // The rules of the cartridge's side that the firmware broke: latches
    // clocked by the end of an /IO1 or /IO2 strobe need the address, the data
    // and R/W steady from 20 ns before it to 5 ns after it (74LS273), and a
    // C64 never has R/W low while /ROML or /ROMH is low.
    const std::vector<TimingFault>& faults() const { return faults_; }

private:
    using Ps = int64_t;  // picoseconds
    // A change of the lines the cartridge sees: from when its outputs may
    // start to change to when they are valid again, and the lines after it.
    struct Change {
        Ps from, valid;
        PortLines lines;
    };
    Ps shows(uint64_t cycle) const;
    void changed(Ps from, Ps settled);
    void count(uint64_t cycle, Ps edge);
    void strobe_ended(uint64_t cycle, Ps edge, bool io2);
    void held(uint64_t cycle, Ps at, const char* what);
    void check_write_cycle(uint64_t cycle, char port = 0, uint8_t ddr = 0);
    void fault(uint64_t cycle, std::string what);
    void drive_game_exrom();
    void tell_time(Ps at);
    uint8_t data_at(Ps at);
    std::optional<uint8_t> board_data() const;
    // What the broken lines make of the data the cartridge drives (read) or
    // of the byte the board drives (written).
    uint8_t broken_data(uint8_t value, bool read, Ps at);

    Mcu& mcu_;
    Cartridge* cartridge_;
    RwWiring rw_;
    PortTiming timing_;
    uint16_t counter_ = 0;
    std::deque<Change> changes_;
    std::mt19937 undefined_random_{0x5EED};
    // For the latch's set-up and hold: when the address, the data and R/W
    // last changed at the cartridge, and until when the last strobe's end
    // needs them held.
    Ps address_changed_ = 0, data_changed_ = 0, rw_changed_ = 0, hold_until_ = -1;
    uint8_t data_directions_[2] = {};
    bool rom_write_ = false;  // R/W low with a ROM selected
    std::vector<TimingFault> faults_;
    double flaky_rate_ = 0;
    std::mt19937 flaky_random_;
    PortLines sampled_;
    uint8_t flipped_ = 0;
    bool game_ = true, exrom_ = true;  // as last driven
    PortLines told_;                   // as the cartridge was last told them at an edge
    // The broken lines.
    uint16_t address_stuck_ = 0, address_level_ = 0;
    uint8_t data_stuck_ = 0, data_level_ = 0, data_open_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> bridges_;  // masks of two data lines
    bool roml_open_ = false, romh_open_ = false, io1_open_ = false, io2_open_ = false, rw_open_ = false;
    std::optional<bool> game_stuck_, exrom_stuck_;
    // An open data line's pin: the level it holds, and from when its
    // pull-up has had it at 1.
    uint8_t open_levels_ = 0;
    Ps released_ = 0;
};

}  // namespace vboard
