// Cartridges as the expansion port sees them: the lines they see, the bus
// they drive, and plain ROM cartridges.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

}  // namespace vboard
