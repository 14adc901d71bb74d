// Cartridges as the expansion port sees them: the lines they see and the bus
// they drive. The cartridge models are in models/, the port in
// cartridge_port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// What the cartridge sees on the port; selects are true while active (low).
struct PortLines {
    uint16_t address = 0;  // A0-A12
    bool roml = false, romh = false, io1 = false, io2 = false;
    bool write = false;  // R/W low
};

// An /IO1 or /IO2 strobe as it ended: the offset in its page, the cycle's
// direction, the byte the board drove (none when the bus was released) and
// whether /ROML or /ROMH was low with it.
struct IoStrobe {
    bool io2;
    uint8_t offset;
    bool write;
    std::optional<uint8_t> data;
    bool rom_selected = false;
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
    // The time on the port, in nanoseconds from power-up, and the lines the
    // cartridge sees: told at every edge of a select or strobe, and again
    // with the same lines before /GAME and /EXROM are read, for a cartridge
    // that keeps time of its own (a capacitor that lets a line go).
    virtual void at(uint64_t ns, const PortLines& lines) {
        (void)ns;
        (void)lines;
    }

    // What was done to the cartridge that it cannot take back by itself: a
    // register bit written that switches it off or locks it until a power
    // cycle, a strobe made while a ROM select was low (a flash chip takes
    // that for a command). One line each, for tests.
    std::vector<std::string> irreversible;
};

}  // namespace vboard
