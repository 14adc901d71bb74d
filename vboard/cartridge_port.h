// The board's side of the cartridge port: its wiring from the ATmega32U4
// pins to the cartridge. Its parts each have their own file: the address
// counter (address_counter), the time the parts take (part_timing), the
// broken lines (line_faults) and the rules the firmware must keep
// (port_rules).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "address_counter.h"
#include "cartridge.h"
#include "line_faults.h"
#include "mcu.h"
#include "part_timing.h"
#include "port_rules.h"

namespace vboard {

// How R/W reaches the cartridge: from PE6, or tied low as on boards built
// before that wire (every cycle a write cycle).
enum class RwWiring { pe6, tied_low };

struct PortTiming {
    PartTimes parts;
    CounterEdge counter_edge = CounterEdge::falling;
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
    uint16_t counter() const { return counter_.value(); }
    PortLines lines() const;
    // A bad contact: each byte the board samples (each new address or chip
    // select) comes with one data line flipped, with this probability. The
    // same seed gives the same faults.
    void set_flaky(double rate, uint32_t seed);
    // A broken line (LineFault), from now on; any number of them.
    void add_fault(const LineFault& fault);
    // The rules of the cartridge's side that the firmware broke (PortRules).
    const std::vector<TimingFault>& faults() const { return rules_.faults(); }

private:
    Ps shows(uint64_t cycle) const;
    void changed(Ps from, Ps settled);
    void count(uint64_t cycle, Ps edge);
    void strobe_ended(uint64_t cycle, Ps edge, bool io2);
    void check_write_cycle(uint64_t cycle, char port = 0, uint8_t ddr = 0);
    void drive_game_exrom();
    void tell_time(Ps at);
    uint8_t data_at(Ps at);
    std::optional<uint8_t> board_data() const;
    uint8_t broken_data(uint8_t value, bool read, Ps at);

    Mcu& mcu_;
    Cartridge* cartridge_;
    RwWiring rw_;
    PortTiming timing_;
    AddressCounter counter_;
    OutputSettling settling_;
    LineFaults line_faults_;
    PortRules rules_;
    std::mt19937 undefined_random_{0x5EED};
    uint8_t data_directions_[2] = {};
    double flaky_rate_ = 0;
    std::mt19937 flaky_random_;
    PortLines sampled_;
    uint8_t flipped_ = 0;
    bool game_ = true, exrom_ = true;  // as last driven
    PortLines told_;                   // as the cartridge was last told them at an edge
};

}  // namespace vboard
