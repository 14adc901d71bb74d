// Cartridges as the expansion port sees them, and the port itself: the
// board's wiring from the ATmega32U4 pins to the cartridge and the external
// 12-bit address counter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "mcu.h"

namespace vboard {

// What the cartridge sees on the port; selects are true while active (low).
struct PortLines {
    uint16_t address = 0;  // A0-A12
    bool roml = false, romh = false, io1 = false, io2 = false;
    bool write = false;  // R/W low
};

// An /IO1 or /IO2 strobe as it ended: the offset in its page, the cycle's
// direction and the byte the board drove (none when the bus was released).
struct IoStrobe {
    bool io2;
    uint8_t offset;
    bool write;
    std::optional<uint8_t> data;
};

// How R/W reaches the cartridge: from PE6, or tied low as on boards built
// before that wire (every cycle a write cycle).
enum class RwWiring { pe6, tied_low };

class Cartridge {
public:
    virtual ~Cartridge() = default;
    // Levels of /GAME and /EXROM: true while released (high).
    virtual bool game() const = 0;
    virtual bool exrom() const = 0;
    // The byte the cartridge drives on D0-D7 with these lines, or nothing.
    virtual std::optional<uint8_t> read(const PortLines& lines) const = 0;
    // An /IO1 or /IO2 strobe has ended.
    virtual void io_strobe(const IoStrobe& strobe) { (void)strobe; }
};

constexpr size_t CHIP_BYTES = 8192;
using Chip = std::vector<uint8_t>;

// A cartridge without banking: a chip on /ROML, a chip on /ROMH, or both.
// Plain 8 KiB: ROML only, /EXROM low. 16 KiB: both, /GAME and /EXROM low.
// Ultimax: ROMH (and possibly ROML), /GAME low.
class RomCartridge : public Cartridge {
public:
    RomCartridge(std::optional<Chip> roml, std::optional<Chip> romh, bool game, bool exrom);
    bool game() const override { return game_; }
    bool exrom() const override { return exrom_; }
    std::optional<uint8_t> read(const PortLines& lines) const override;

    // What the strobes left behind, for tests of the I/O hook.
    std::vector<IoStrobe> strobes;
    void io_strobe(const IoStrobe& strobe) override { strobes.push_back(strobe); }

private:
    std::optional<Chip> roml_, romh_;
    bool game_, exrom_;
};

std::unique_ptr<RomCartridge> make_8k(Chip roml);
std::unique_ptr<RomCartridge> make_16k(Chip roml, Chip romh);
std::unique_ptr<RomCartridge> make_ultimax(std::optional<Chip> roml, Chip romh);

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
