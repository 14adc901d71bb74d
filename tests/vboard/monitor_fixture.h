// A virtual board running the monitor firmware, plugged in with its serial
// port open and the first prompt read.
#pragma once

#include <gtest/gtest.h>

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

class MonitorTest : public testing::Test {
protected:
    // The cartridge in the slot; none by default.
    virtual std::unique_ptr<vboard::Cartridge> cartridge() { return nullptr; }
    virtual vboard::RwWiring wiring() { return vboard::RwWiring::pe6; }

    void SetUp() override {
        board = std::make_unique<vboard::Board>(FIRMWARE_ELF, cartridge(), wiring());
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
