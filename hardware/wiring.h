// The Brindle board's wiring: which Pro Micro pin (ATmega32U4 port bit)
// carries which cartridge-port signal, and how the address counter meets the
// port. The schematic and the bill of materials are drawn from this table.
#pragma once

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

}  // namespace wiring
