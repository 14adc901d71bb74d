/*
 * Converts between Command values and monitor command lines in both directions: text() formats a
 * command with the monitor's names, the three builders make commands with normalised values, and
 * parse_command reads a line back. Numbers in a line go through strtoul with base 0, so hex, octal
 * and decimal forms are all accepted. A line that matches no known name yields Op::other, whose
 * text is empty.
 */
#include "command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor_protocol.h"

namespace brindle {

namespace {

// The arguments after the command name and a space at the start of line;
// null when line is another command.
const char* arguments(const char* line, const char* name) {
    const size_t length = std::strlen(name);
    // Requiring the space after the name keeps a longer word that merely begins with the name from
    // matching.
    return std::strncmp(line, name, length) == 0 && line[length] == ' ' ? line + length + 1 : nullptr;
}

// A prefix test only: nothing needs to follow the name.
bool starts(const char* line, const char* name) { return std::strncmp(line, name, std::strlen(name)) == 0; }

}  // namespace

std::string Command::text() const {
    // snprintf truncates to this size rather than writing past it.
    char text[24];
    switch (op) {
    case Op::set_roml:
    case Op::set_romh:
        std::snprintf(text, sizeof text, "%s %d", op == Op::set_romh ? monitor::SET_ROMH : monitor::SET_ROML,
                      value == 0 ? 0 : 1);
        return text;
    case Op::io:
        if (value < 0) std::snprintf(text, sizeof text, "%s 0x%04X", monitor::IO_ACCESS, address);
        else std::snprintf(text, sizeof text, "%s 0x%04X 0x%02X", monitor::IO_ACCESS, address, value);
        return text;
    case Op::dump_chip: return monitor::DUMP_CHIP;
    case Op::dump_lower: return monitor::DUMP_LOWER;
    case Op::dump_upper: return monitor::DUMP_UPPER;
    case Op::other: break;
    }
    return "";
}

Command select_line(bool romh, bool high) { return {romh ? Command::Op::set_romh : Command::Op::set_roml, 0, high ? 1 : 0}; }

// Any negative value becomes -1, a read; any other value keeps only its low byte.
Command io_strobe(uint16_t address, int value) { return {Command::Op::io, address, value < 0 ? -1 : value & 0xFF}; }

Command dump_select(bool romh) { return {romh ? Command::Op::dump_upper : Command::Op::dump_lower, 0, -1}; }

Command parse_command(const char* line) {
    Command command;
    const char* args = nullptr;
    if ((args = arguments(line, monitor::SET_ROML)) || (args = arguments(line, monitor::SET_ROMH))) {
        // Either arguments call may have matched, so the name is tested again to tell which select
        // it was.
        command.op = starts(line, monitor::SET_ROMH) ? Command::Op::set_romh : Command::Op::set_roml;
        // Any nonzero number means high: a value of 5 gives 1.
        command.value = std::strtoul(args, nullptr, 0) == 0 ? 0 : 1;
    } else if ((args = arguments(line, monitor::IO_ACCESS))) {
        char* end = nullptr;
        command.op = Command::Op::io;
        command.address = static_cast<uint16_t>(std::strtoul(args, &end, 0));
        char* value_end = nullptr;
        const unsigned long value = std::strtoul(end, &value_end, 0);
        // With no digits after the address, value_end stays at end and marks a read (-1); a
        // written value is cut to its low byte, so 0x1FF gives 0xFF.
        command.value = value_end == end ? -1 : static_cast<uint8_t>(value);
    } else if (starts(line, monitor::DUMP_CHIP)) {
        command.op = Command::Op::dump_chip;
    } else if (starts(line, monitor::DUMP_UPPER)) {
        command.op = Command::Op::dump_upper;
    } else if (starts(line, monitor::DUMP_LOWER)) {
        command.op = Command::Op::dump_lower;
    }
    return command;
}

}  // namespace brindle
