// brindle-vboard's port as programs use it: opened, written, read, closed
// and opened again, with the monitor and with firmware on the Arduino
// core's USB stack.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "monitor_text.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::BANNER;
using testsupport::PROMPT;
using testsupport::TempDir;
using testsupport::Terminal;
using testsupport::VirtualBoard;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + n) & 0xFF);
    return s;
}

// Closing the port drops DTR and opening it raises DTR again, however
// quickly one follows the other: the monitor greets every opener.
TEST(Port, ReopenedAtOnceTheMonitorGreetsAgain) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart"});
    ASSERT_TRUE(board.ready()) << board.log();
    for (int round = 0; round < 3; ++round) {
        Terminal terminal(board.link());
        ASSERT_TRUE(terminal.is_open());
        EXPECT_EQ(terminal.read_to_prompt(), BANNER + PROMPT) << "opening " << round;
    }
}

// Firmware on the Arduino core, through the unchanged board: it enumerates,
// greets when DTR rises, and echoes whatever it is sent.
TEST(ArduinoCore, GreetsAndEchoesThroughTheBoardsPort) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart", "--firmware", ARDUINO_ELF});
    ASSERT_TRUE(board.ready()) << board.log();
    {
        Terminal port(board.link());
        ASSERT_TRUE(port.is_open());
        ASSERT_EQ(port.read_until("echo ready\r\n"), "echo ready\r\n");
        for (size_t n : {1, 64, 65, 1000, 16384}) {
            std::string data = pattern(n);
            EXPECT_TRUE(port.exchange(data, n) == data) << n << " bytes";
        }
    }
    // The sketch samples DTR every 10 ms or so of its own time; a close
    // and reopen quicker than that would pass it by.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Terminal again(board.link());
    EXPECT_EQ(again.read_until("echo ready\r\n"), "echo ready\r\n") << "DTR rose again";
}

}  // namespace
