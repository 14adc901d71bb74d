// SPDX-License-Identifier: CERN-OHL-S-2.0 OR GPL-3.0-or-later
// The Brindle board as built: which Pro Micro pin carries which cartridge-port
// signal to which contact, and how the address counter meets the port. The
// schematic is drawn from this table; its port bits are checked against the
// firmware's pins (common/pins.h) when it compiles.
#pragma once

#include "pins.h"

namespace wiring {

// The cartridge port's contacts are named as on the C64's expansion port:
// 1-22 on the top side, A-Z on the bottom.
struct Wire {
    const char* signal;     // the cartridge-port signal, or the counter input
    const char* pro_micro;  // Pro Micro pin label
    char port;              // ATmega32U4 port letter and bit
    unsigned char bit;
    const char* contact;    // expansion-port contact, or counter pin ("U2.10")
};

constexpr Wire WIRES[] = {
    {"D0", "1", 'D', 3, "21"},       {"D1", "0", 'D', 2, "20"},      {"D2", "2", 'D', 1, "19"},
    {"D3", "3", 'D', 0, "18"},       {"D4", "4", 'D', 4, "17"},      {"D5", "6", 'D', 7, "16"},
    {"D6", "8", 'B', 4, "15"},       {"D7", "9", 'B', 5, "14"},      {"A12", "5", 'C', 6, "K"},
    {"/ROML", "A1", 'F', 6, "11"},   {"/ROMH", "10", 'B', 6, "B"},   {"/IO1", "16", 'B', 2, "7"},
    {"/IO2", "A0", 'F', 7, "10"},    {"/GAME", "14", 'B', 3, "8"},   {"/EXROM", "15", 'B', 1, "9"},
    {"R/W", "7", 'E', 6, "5"},       {"RESET", "A3", 'F', 4, "U2.11"}, {"CLOCK", "A2", 'F', 5, "U2.10"},
};

// The 12-bit binary counter (74HC4040, U2) makes A0-A11: output Qn drives An.
struct CounterOutput {
    const char* signal;
    const char* counter_pin;  // U2's pin for this output
    const char* contact;
};

constexpr CounterOutput COUNTER_OUTPUTS[] = {
    {"A0", "9", "Y"},  {"A1", "7", "X"},  {"A2", "6", "W"},  {"A3", "5", "V"},
    {"A4", "3", "U"},  {"A5", "2", "T"},  {"A6", "4", "S"},  {"A7", "13", "R"},
    {"A8", "12", "P"}, {"A9", "14", "N"}, {"A10", "15", "M"}, {"A11", "1", "L"},
};

// Power: the port's +5 V and ground contacts, fed from the Pro Micro.
constexpr const char* SUPPLY_CONTACTS[] = {"2", "3"};
constexpr const char* GROUND_CONTACTS[] = {"1", "22", "A", "Z"};

// The drawing shows the pins the firmware drives: every signal both name is
// on the same port bit here as there.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool drawn_at(const char* signal, Pin pin) {
    for (const Wire& w : WIRES)
        if (same_text(w.signal, signal)) return w.port == pin.port && w.bit == pin.bit;
    return false;
}
static_assert(drawn_at("D0", DATA[0]) && drawn_at("D1", DATA[1]) && drawn_at("D2", DATA[2]) &&
                  drawn_at("D3", DATA[3]) && drawn_at("D4", DATA[4]) && drawn_at("D5", DATA[5]) &&
                  drawn_at("D6", DATA[6]) && drawn_at("D7", DATA[7]),
              "data lines as the firmware has them");
static_assert(drawn_at("A12", A12) && drawn_at("/ROML", ROML) && drawn_at("/ROMH", ROMH) && drawn_at("/IO1", IO1) &&
                  drawn_at("/IO2", IO2) && drawn_at("/GAME", GAME) && drawn_at("/EXROM", EXROM) &&
                  drawn_at("RESET", COUNTER_RESET) && drawn_at("CLOCK", COUNTER_CLOCK) && drawn_at("R/W", RW),
              "control lines as the firmware has them");

}  // namespace wiring
