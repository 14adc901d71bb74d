// One monitor command line as the host builds it and reads it back from a
// definition's command text: what it does and its arguments, in the words
// of monitor_protocol.h.
#pragma once

#include <cstdint>
#include <string>

namespace brindle {

struct Command {
    enum class Op { set_roml, set_romh, io, dump_chip, dump_lower, dump_upper, other };
    Op op = Op::other;
    uint16_t address = 0;  // io: the address strobed
    // io: the byte written, or -1 for a read; set_roml and set_romh: the
    // select's level, 0 low (the chip selected) or 1 high.
    int value = -1;

    // The line the monitor takes, without its line end ("sl 0",
    // "io 0xDE00 0x01", "dh").
    std::string text() const;
};

// A ROM select driven to a level: romh for /ROMH, else /ROML.
Command select_line(bool romh, bool high);
// A strobe of the I/O area: a read (value < 0) or a write of value.
Command io_strobe(uint16_t address, int value);
// The chip on /ROMH (romh) or /ROML, that select driven low for the read.
Command dump_select(bool romh);

// What a line of command text does, read as the board reads it (numbers in
// C's forms: 0x10, 020, 16); Op::other for a line that sets no select,
// strobes nothing and reads no chip.
Command parse_command(const char* line);

}  // namespace brindle
