// Monitor command lines: what a line of command text does as the host reads
// it, and the lines the host builds, which read back as what they were
// built from.
#include <gtest/gtest.h>

#include <string>

#include "command.h"

namespace {

using brindle::Command;
using Op = Command::Op;

struct ParseCase {
    const char* line;
    Op op;
    uint16_t address;
    int value;
};

TEST(Command, ReadsWhatALineDoes) {
    const ParseCase cases[] = {
        {"sl 0", Op::set_roml, 0, 0},
        {"sh 1", Op::set_romh, 0, 1},
        {"sl 0x0", Op::set_roml, 0, 0},            // numbers in C's forms, as the board reads them
        {"sh 2", Op::set_romh, 0, 1},              // any level but 0 is high
        {"io 0xDE00", Op::io, 0xDE00, -1},         // a read strobe
        {"io 0xDE00 0x01", Op::io, 0xDE00, 1},
        {"io 56832 0", Op::io, 0xDE00, 0},         // a write of 0 is still a write
        {"io 0xDF00 0x1FF", Op::io, 0xDF00, 0xFF}, // the byte the board writes
        {"dc", Op::dump_chip, 0, -1},
        {"dh", Op::dump_upper, 0, -1},
        {"dl", Op::dump_lower, 0, -1},
        {"ds", Op::other, 0, -1},
        {"rg", Op::other, 0, -1},
        {"sl", Op::other, 0, -1},                  // no level: not the select command
        {"slx 0", Op::other, 0, -1},
        {"iox 0xDE00", Op::other, 0, -1},
        {"", Op::other, 0, -1},
    };
    for (const ParseCase& c : cases) {
        const Command command = brindle::parse_command(c.line);
        EXPECT_EQ(command.op, c.op) << c.line;
        EXPECT_EQ(command.address, c.address) << c.line;
        EXPECT_EQ(command.value, c.value) << c.line;
    }
}

TEST(Command, BuiltLinesReadBackAsBuilt) {
    const std::pair<Command, const char*> cases[] = {
        {brindle::select_line(false, false), "sl 0"},
        {brindle::select_line(true, true), "sh 1"},
        {brindle::io_strobe(0xDE00, -1), "io 0xDE00"},
        {brindle::io_strobe(0xDF00, 0x04), "io 0xDF00 0x04"},
        {brindle::io_strobe(0xDE00, 0), "io 0xDE00 0x00"},
        {brindle::dump_select(false), "dl"},
        {brindle::dump_select(true), "dh"},
        {Command{Op::dump_chip, 0, -1}, "dc"},
    };
    for (const auto& [built, line] : cases) {
        EXPECT_EQ(built.text(), line);
        const Command read = brindle::parse_command(built.text().c_str());
        EXPECT_EQ(read.op, built.op) << line;
        EXPECT_EQ(read.address, built.address) << line;
        EXPECT_EQ(read.value, built.value) << line;
    }
}

}  // namespace
