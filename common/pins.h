// The board's wiring: the ATmega32U4 pin that carries each cartridge-port
// signal, and which pin carries which data line. The firmware drives the
// port through these; the virtual board's port model, its tests and the
// benchmark find the same pins here (this header builds for the AVR and for
// the build machine alike).
#pragma once

#include <stdint.h>

namespace wiring {

// A pin of a port, as {'B', 3} for PB3.
struct Pin {
    char port;
    uint8_t bit;
    constexpr uint8_t mask() const { return static_cast<uint8_t>(1u << bit); }
    constexpr bool operator==(const Pin& o) const { return port == o.port && bit == o.bit; }
};

constexpr Pin COUNTER_RESET{'F', 4};  // active high; clears A0-A11
constexpr Pin COUNTER_CLOCK{'F', 5};  // a high pulse advances A0-A11
constexpr Pin A12{'C', 6};
constexpr Pin ROML{'F', 6};
constexpr Pin ROMH{'B', 6};
constexpr Pin IO1{'B', 2};
constexpr Pin IO2{'F', 7};
constexpr Pin GAME{'B', 3};   // input, pulled up
constexpr Pin EXROM{'B', 1};  // input, pulled up
constexpr Pin RW{'E', 6};     // high: a read cycle; low only around an I/O write's strobe
// D0 to D7.
constexpr Pin DATA[8] = {{'D', 3}, {'D', 2}, {'D', 1}, {'D', 0}, {'D', 4}, {'D', 7}, {'B', 4}, {'B', 5}};
// The two ports that hold the data lines: D0-D5 on the first, D6 and D7 on
// the second (the firmware reads and writes the bus as these two).
constexpr char BUS_LOW = 'D', BUS_HIGH = 'B';

// The bits of a port that carry data lines.
constexpr uint8_t data_mask(char port) {
    uint8_t mask = 0;
    for (const Pin& pin : DATA)
        if (pin.port == port) mask = static_cast<uint8_t>(mask | pin.mask());
    return mask;
}

// A data byte as the levels of a port's data bits (its other bits 0).
constexpr uint8_t to_port(uint8_t value, char port) {
    uint8_t levels = 0;
    for (uint8_t line = 0; line < 8; ++line)
        if (DATA[line].port == port && ((value >> line) & 1)) levels = static_cast<uint8_t>(levels | DATA[line].mask());
    return levels;
}

// The data lines that a port's levels carry (the other lines 0).
constexpr uint8_t from_port(uint8_t levels, char port) {
    uint8_t value = 0;
    for (uint8_t line = 0; line < 8; ++line)
        if (DATA[line].port == port && ((levels >> DATA[line].bit) & 1)) value = static_cast<uint8_t>(value | 1u << line);
    return value;
}

constexpr bool bus_split_holds() {
    for (uint8_t line = 0; line < 8; ++line)
        if (DATA[line].port != (line < 6 ? BUS_LOW : BUS_HIGH)) return false;
    return true;
}
static_assert(bus_split_holds(), "D0-D5 on the first bus port, D6 and D7 on the second");

// I/O addresses of a port's registers (ports B to F; the data address is
// 0x20 higher).
constexpr uint8_t pin_register(char port) { return static_cast<uint8_t>(0x03 + 3 * (port - 'B')); }
constexpr uint8_t ddr_register(char port) { return static_cast<uint8_t>(pin_register(port) + 1); }
constexpr uint8_t port_register(char port) { return static_cast<uint8_t>(pin_register(port) + 2); }

}  // namespace wiring
