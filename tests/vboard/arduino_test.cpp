// Firmware on the Arduino core's USB stack on the virtual board: the host
// learns the device from its descriptors, and the stack's known fault shows.
#include <gtest/gtest.h>

#include "board.h"
#include "string_descriptor.h"

using namespace vboard;
using vboard_test::string_descriptor;

namespace {

using Bytes = std::vector<uint8_t>;

class ArduinoSketch : public testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<Board>(ARDUINO_ELF);
        ASSERT_TRUE(board->wait_attached(200));
        enumeration = board->enumerate();
        ASSERT_TRUE(enumeration.ok);
    }
    void open() {
        ASSERT_TRUE(board->open_port());
        ASSERT_EQ(board->read_until("echo ready\r\n"), "echo ready\r\n");
    }
    std::unique_ptr<Board> board;
    Board::Enumeration enumeration;
};

TEST_F(ArduinoSketch, TheHostTakesTheDeviceAsItsDescriptorsSay) {
    EXPECT_EQ(board->host().ep0_size(), 64u);
    ASSERT_TRUE(board->host().cdc().has_value());
    const CdcFunction& f = *board->host().cdc();
    EXPECT_EQ(f.control_interface, 0);
    EXPECT_EQ(f.out_endpoint, 2);
    EXPECT_EQ(f.in_endpoint, 3);
    EXPECT_EQ(f.out_size, 64);
    EXPECT_EQ(f.in_size, 64);
    ASSERT_EQ(enumeration.strings.size(), 4u);
    EXPECT_EQ(enumeration.strings[1], string_descriptor("Arduino LLC"));
    EXPECT_EQ(enumeration.strings[2], string_descriptor("Arduino Leonardo"));
    EXPECT_EQ(enumeration.strings[3], string_descriptor("")) << "no serial number without a pluggable module";
}

TEST_F(ArduinoSketch, EchoesWithLostHandshakesWithoutDoublingAByte) {
    open();
    std::string text(200, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    board->host().lose_handshakes(7);
    board->type(text);
    EXPECT_EQ(board->read_until(text.substr(text.size() - 26), 500), text);
}

// The stack releases an OUT bank only after reading a byte from it, so an
// empty packet stays in its bank for good and everything after it waits,
// as on the real chip.
TEST_F(ArduinoSketch, WedgesAfterAZeroLengthOutPacket) {
    open();
    board->type("abc");
    EXPECT_EQ(board->read_until("abc"), "abc");
    board->host().write_packet({});
    board->type("def");
    board->type("ghi");
    EXPECT_EQ(board->read_for(50), "");
    EXPECT_EQ(board->host().write_pending(), 1u) << "the empty packet and def fill both banks";
}

}  // namespace
