/*
 * Turns strobes, line states and chip shows into the words that evidence and doubts use.
 * lines_text and show_text name single bits; any other value falls to their default.
 */
#include "identify_text.h"

#include <cstdio>

namespace brindle {

std::string op_text(const IoOp& op) {
    char text[40];
    // A negative value is a read; e.g. {0xDE00, 1} gives "write $01 to $DE00".
    if (op.value < 0) std::snprintf(text, sizeof text, "read $%04X", op.address);
    else std::snprintf(text, sizeof text, "write $%02X to $%04X", op.value, op.address);
    return text;
}

const char* lines_text(uint8_t lines) {
    switch (lines) {
    case LINES_8K: return "8 KiB game (/GAME high, /EXROM low)";
    case LINES_16K: return "16 KiB game (/GAME low, /EXROM low)";
    case LINES_ULTIMAX: return "Ultimax (/GAME low, /EXROM high)";
    // LINES_OFF, and any value with several bits set, read as off.
    default: return "off (/GAME high, /EXROM high)";
    }
}

const char* show_text(uint8_t show) {
    switch (show) {
    case ABSENT: return "nothing (every byte one value)";
    case HALVES: return "4 KiB, twice over";
    case SAME: return "the same bytes as /ROML";
    // FULL, and any set of several bits such as FULL | HALVES, read as 8 KiB.
    default: return "8 KiB";
    }
}

const char UNDECIDED_TEXT[] =
    "a bad contact left a comparison undecided: clean the cartridge's contacts and identify again";

}  // namespace brindle
