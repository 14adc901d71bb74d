/*
 * Boots the firmware on a virtual board, opens its serial port, then checks the monitor's banner
 * and its reply to "v".
 */
#include <gtest/gtest.h>

#include "board.h"

using namespace vboard;

TEST(Smoke, BannerAndVersion) {
    Board board(FIRMWARE_ELF);
    ASSERT_TRUE(board.plug_in());
    ASSERT_TRUE(board.open_port());
    EXPECT_EQ(board.read_until("> "), "\r\nBrindle monitor for Arduino Pro Micro board (ATMega32U4)\r\n> ");
    board.type("v\r");
    EXPECT_EQ(board.read_until("> "), "v\r\n2.2.0\r\n> ");
}
