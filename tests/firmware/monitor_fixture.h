// A virtual board running the monitor firmware, plugged in with its serial
// port open and the first prompt read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "board.h"
#include "monitor_protocol.h"
#include "monitor_text.h"
#include "rom_cartridge.h"
#include "synthetic.h"

namespace vboard_test {

using testsupport::BANNER;
using testsupport::PROMPT;
using testsupport::Chip;
using testsupport::RomCartridge;
using testsupport::make_8k;
using testsupport::make_16k;
using testsupport::make_ultimax;

// Pseudo-random chip contents: every byte value occurs, line feeds included.
inline Chip random_chip(uint32_t seed) { return vboard::random_bytes(monitor::CHIP_SIZE, seed); }

inline std::string text(const Chip& chip) { return std::string(chip.begin(), chip.end()); }

// The readable listing of a chip as the monitor prints it.
inline std::string listing(const Chip& chip) {
    std::string out;
    char buf[16];
    for (size_t line = 0; line < chip.size(); line += 16) {
        std::snprintf(buf, sizeof buf, "%08X:", static_cast<unsigned>(line));
        out += buf;
        for (size_t i = 0; i < 16; ++i) {
            std::snprintf(buf, sizeof buf, " %02X", chip[line + i]);
            out += buf;
        }
        out += ' ';
        for (size_t i = 0; i < 16; ++i) {
            uint8_t c = chip[line + i];
            out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
        out += "\r\n";
    }
    return out;
}

// Whether a long reply is the one expected; if not, where it first differs
// and how many bytes do, rather than both replies whole.
inline testing::AssertionResult same_reply(const std::string& got, const std::string& expected) {
    if (got == expected) return testing::AssertionSuccess();
    size_t first = 0, differ = 0;
    while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) differ += got[i] != expected[i];
    return testing::AssertionFailure() << got.size() << " bytes where " << expected.size() << " were expected; "
                                       << differ << " differ, the first at " << first;
}

class MonitorTest : public testing::Test {
protected:
    // The cartridge in the slot; none by default.
    virtual std::unique_ptr<vboard::Cartridge> cartridge() { return nullptr; }
    virtual vboard::RwWiring wiring() { return vboard::RwWiring::pe6; }
    // The parts' times; the worst case unless a test says otherwise.
    virtual vboard::PortTiming timing() { return {}; }

    void SetUp() override {
        board = std::make_unique<vboard::Board>(FIRMWARE_ELF, cartridge(), wiring(), timing());
        ASSERT_TRUE(board->plug_in());
        ASSERT_TRUE(board->open_port());
        ASSERT_EQ(board->read_until(PROMPT), BANNER + PROMPT);
    }

    // Types a line and CR; gives everything up to and including the next prompt.
    std::string command(const std::string& line, uint64_t max_ms = 2000) {
        board->type(line + "\r");
        return board->read_until("\r\n" + PROMPT, max_ms);
    }

    std::unique_ptr<vboard::Board> board;
};

}  // namespace vboard_test
