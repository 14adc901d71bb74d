// The board's side of the cartridge port: its wiring from the ATmega32U4
// pins to the cartridge and the external 12-bit address counter.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "cartridge.h"
#include "mcu.h"

namespace vboard {

// How R/W reaches the cartridge: from PE6, or tied low as on boards built
// before that wire (every cycle a write cycle).
enum class RwWiring { pe6, tied_low };

// The board's side of the port: follows the firmware's pins, keeps the
// counter, and drives /GAME, /EXROM and the data lines from the cartridge.
class CartridgePort {
public:
    CartridgePort(Mcu& mcu, Cartridge* cartridge, RwWiring rw = RwWiring::pe6);
    void set_cartridge(Cartridge* cartridge);
    // Called for every pin edge the firmware makes.
    void pin_changed(const PinEdge& edge);
    uint16_t counter() const { return counter_; }
    PortLines lines() const;
    // A bad contact: each byte the board samples (each new address or chip
    // select) comes with one data line flipped, with this probability. The
    // same seed gives the same faults.
    void set_flaky(double rate, uint32_t seed);

private:
    void update_bus();
    std::optional<uint8_t> board_data() const;

    Mcu& mcu_;
    Cartridge* cartridge_;
    RwWiring rw_;
    uint16_t counter_ = 0;
    double flaky_rate_ = 0;
    std::mt19937 flaky_random_;
    PortLines sampled_;
    uint8_t flipped_ = 0;
};

}  // namespace vboard
