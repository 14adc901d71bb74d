// SPDX-License-Identifier: CERN-OHL-S-2.0 OR GPL-3.0-or-later
// Every part of the Brindle board, in the order the bill of materials lists
// them. The schematic draws its parts from this table and the README's bill
// of materials is written from it, so the two cannot disagree. A resistor or
// capacitor has both its ends here: the line it sits on and the rail its
// other end goes to.
#pragma once

namespace wiring {

enum class Rail { none, supply, ground };

struct Part {
    const char* ref;     // reference designator; "" for the sundries
    const char* value;   // the drawing's label
    const char* what;    // the bill of materials' description (Markdown)
    const char* signal;  // a resistor's or capacitor's line, as the drawing names it
    const char* at;      // where that line is: an expansion-port contact, or a pin of U2 ("U2.16")
    Rail to;             // where its other end goes
    const char* notes;   // the rest of the bill of materials' notes (Markdown)
};

constexpr Part PARTS[] = {
    {"U1", "Arduino Pro Micro 5 V / 16 MHz", "Arduino Pro Micro, **5 V / 16 MHz** (ATmega32U4)", "", "", Rail::none,
     "not the 3.3 V / 8 MHz one: the cartridge's ROMs are 5 V parts and the firmware's timing assumes 16 MHz"},
    {"U2", "74HC4040", "74HC4040 12-bit binary ripple counter, DIP-16", "", "", Rail::none,
     "or any 12-bit counter with an active-high reset; it may count on either clock edge"},
    {"J1", "C64 expansion port", "C64 expansion-port socket: 2 x 22 contacts, 2.54 mm (0.1 in) pitch, card-edge", "",
     "", Rail::none, "the cartridge plugs in as into the C64, label side up"},
    {"C1", "100 nF", "100 nF ceramic capacitor", "VCC", "U2.16", Rail::ground, "close to U2"},
    {"C2", "100 nF", "100 nF ceramic capacitor", "+5V", "2", Rail::ground, "close to J1"},
    {"C3", "10 uF", "10 uF electrolytic capacitor", "+5V", "2", Rail::ground, "close to J1"},
    // The cartridge's reset: held high, low for a moment at power-up.
    {"R1", "4.7 kOhm", "4.7 kOhm resistor", "/RESET", "C", Rail::supply, "holds it high; a reset button may pull it low"},
    {"C4", "10 uF", "10 uF electrolytic capacitor", "/RESET", "C", Rail::ground,
     "with R1, a reset: low for 20-50 ms after power-up"},
    // Inputs of a cartridge that the board does not drive, held where an
    // idle C64 has them.
    {"R2", "4.7 kOhm", "4.7 kOhm resistor", "PHI2", "E", Rail::supply, "the CPU's half of every cycle"},
    {"R3", "4.7 kOhm", "4.7 kOhm resistor", "BA", "12", Rail::supply, "the bus free for the CPU"},
    {"R4", "4.7 kOhm", "4.7 kOhm resistor", "DOT CLOCK", "6", Rail::supply, "a stopped clock"},
    {"R5", "4.7 kOhm", "4.7 kOhm resistor", "A13", "J", Rail::supply, "A13-A15 high: $E000-$FFFF"},
    {"R6", "4.7 kOhm", "4.7 kOhm resistor", "A14", "H", Rail::supply, ""},
    {"R7", "4.7 kOhm", "4.7 kOhm resistor", "A15", "F", Rail::supply, ""},
    // A cartridge's open-collector outputs, pulled up as in the C64.
    {"R8", "4.7 kOhm", "4.7 kOhm resistor", "/IRQ", "4", Rail::supply, "high while the cartridge lets go"},
    {"R9", "4.7 kOhm", "4.7 kOhm resistor", "/NMI", "D", Rail::supply, "high while the cartridge lets go"},
    {"R10", "4.7 kOhm", "4.7 kOhm resistor", "/DMA", "13", Rail::supply, "high while the cartridge lets go"},
    // Lines U1 drives, held idle while it does not (in reset, in its
    // bootloader).
    {"R11", "4.7 kOhm", "4.7 kOhm resistor", "R/W", "5", Rail::supply, "a read cycle while U1 does not drive it"},
    {"R12", "4.7 kOhm", "4.7 kOhm resistor", "/ROML", "11", Rail::supply, "released while U1 does not drive it"},
    {"R13", "4.7 kOhm", "4.7 kOhm resistor", "/ROMH", "B", Rail::supply, "released while U1 does not drive it"},
    {"R14", "4.7 kOhm", "4.7 kOhm resistor", "/IO1", "7", Rail::supply, "no strobe while U1 does not drive it"},
    {"R15", "4.7 kOhm", "4.7 kOhm resistor", "/IO2", "10", Rail::supply, "no strobe while U1 does not drive it"},
    {"", "", "Wire, a strip or perfboard, sockets for U1 and U2", "", "", Rail::none, ""},
};

constexpr bool is_passive(const Part& p) { return p.to != Rail::none; }

}  // namespace wiring
