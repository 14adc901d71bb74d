// Cartridges as the expansion port sees them: the lines they see and the bus
// they drive. The cartridge models are in models/, the port in
// cartridge_port.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace vboard
