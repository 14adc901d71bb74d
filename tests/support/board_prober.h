// Identification's operations as monitor commands typed at a virtual board
// in this process, so that a test or the benchmark sees the board's cycles
// and the cartridge model behind it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "identify.h"

namespace testsupport {

class BoardProber : public brindle::Prober {
public:
    explicit BoardProber(vboard::Board& board) : board_(board) {}

    bool lines(int& game, int& exrom) override {
        std::string g = reply("rg"), e = reply("re");
        if (g.size() != 1 || e.size() != 1) return false;
        game = g[0] != '0';
        exrom = e[0] != '0';
        return true;
    }
    bool chip(bool romh, std::vector<uint8_t>& bytes) override {
        std::string r = reply(romh ? "dh" : "dl", 5000);
        if (r.size() != 8192) return false;
        bytes.assign(r.begin(), r.end());
        return reply(romh ? "sh 1" : "sl 1") == "OK";
    }
    bool io(const brindle::IoOp& op) override {
        char text[24];
        if (op.value < 0) std::snprintf(text, sizeof text, "io 0x%04X", op.address);
        else std::snprintf(text, sizeof text, "io 0x%04X 0x%02X", op.address, op.value);
        return reply(text) == "OK";
    }
    bool power_up_record(brindle::PowerUpRecord& record) override {
        if (!brindle::parse_power_up_record(reply("pr"), record)) record = brindle::PowerUpRecord();
        return true;
    }
    bool io_read(uint16_t address, int& value) override {
        char text[16];
        std::snprintf(text, sizeof text, "ir 0x%04X", address);
        std::string r = reply(text);
        value = r.size() == 2 ? static_cast<int>(std::stoul(r, nullptr, 16)) : -1;
        return true;
    }

private:
    // What came between the echo and the prompt.
    std::string reply(const std::string& line, uint64_t max_ms = 2000) {
        board_.type(line + "\r");
        std::string all = board_.read_until("\r\n> ", max_ms);
        std::string echo = line + "\r\n";
        if (all.compare(0, echo.size(), echo) != 0 || all.size() < echo.size() + 4) return "";
        return all.substr(echo.size(), all.size() - echo.size() - 4);
    }

    vboard::Board& board_;
};

}  // namespace testsupport
