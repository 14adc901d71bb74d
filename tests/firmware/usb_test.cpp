// The USB device: descriptors and control requests, as a host sees them.
#include <gtest/gtest.h>

#include "board.h"
#include "monitor_text.h"
#include "string_descriptor.h"

using namespace vboard;
using testsupport::BANNER;
using testsupport::HELP;
using testsupport::PROMPT;
using vboard_test::string_descriptor;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes DEVICE = {0x12, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00, 0x10, 0xEB,
                      0x03, 0xF5, 0x2F, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
const Bytes CONFIGURATION = {
    0x09, 0x02, 0x43, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01,
    0x00, 0x05, 0x24, 0x00, 0x10, 0x01, 0x05, 0x24, 0x01, 0x01, 0x01, 0x04, 0x24, 0x02, 0x06, 0x05, 0x24,
    0x06, 0x00, 0x01, 0x07, 0x05, 0x82, 0x03, 0x10, 0x00, 0x40, 0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00,
    0x00, 0x00, 0x07, 0x05, 0x03, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x84, 0x02, 0x40, 0x00, 0x00};

class Usb : public testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<Board>(FIRMWARE_ELF);
        ASSERT_TRUE(board->wait_attached());
        enumeration = board->enumerate();
        ASSERT_TRUE(enumeration.ok);
    }
    ControlResult get(uint16_t value, uint16_t index, uint16_t length) {
        return board->control({0x80, 0x06, value, index, length});
    }
    std::unique_ptr<Board> board;
    Board::Enumeration enumeration;
};

TEST_F(Usb, EnumerationReturnsTheDescriptors) {
    EXPECT_EQ(enumeration.device, DEVICE);
    EXPECT_EQ(enumeration.configuration, CONFIGURATION);
    ASSERT_EQ(enumeration.strings.size(), 4u);
    EXPECT_EQ(enumeration.strings[0], (Bytes{0x04, 0x03, 0x09, 0x04}));
    EXPECT_EQ(enumeration.strings[1], string_descriptor("Fennimoreworks"));
    EXPECT_EQ(enumeration.strings[2], string_descriptor("USB Serial Device"));
    EXPECT_EQ(enumeration.strings[3], string_descriptor("10007"));
    EXPECT_EQ(board->control({0x80, 0x08, 0, 0, 1}).data, Bytes{1}) << "configuration 1";
}

struct LengthCase {
    uint16_t value, length;
    size_t returned;
    std::vector<size_t> packets;
};

TEST_F(Usb, DescriptorLengthsFollowWLength) {
    const LengthCase cases[] = {
        {0x0100, 64, 18, {16, 2}},
        {0x0100, 8, 8, {8}},
        {0x0200, 9, 9, {9}},
        {0x0200, 64, 64, {16, 16, 16, 16}},
        {0x0200, 255, 67, {16, 16, 16, 16, 3}},
        {0x0200, 256, 67, {16, 16, 16, 16, 3}},
        {0x0200, 1000, 67, {16, 16, 16, 16, 3}},
        {0x0300, 255, 4, {4}},
    };
    for (const LengthCase& c : cases) {
        ControlResult r = get(c.value, 0, c.length);
        EXPECT_EQ(r.status, ControlResult::ok);
        EXPECT_EQ(r.data.size(), c.returned) << std::hex << c.value << " " << std::dec << c.length;
        EXPECT_EQ(r.packets, c.packets) << std::hex << c.value << " " << std::dec << c.length;
    }
    ControlResult none = get(0x0200, 0, 0);
    EXPECT_EQ(none.status, ControlResult::ok) << "answered by one zero-length packet";
    EXPECT_TRUE(none.data.empty());
}

TEST_F(Usb, UnknownRequestsStall) {
    const vboard::Setup stalled[] = {
        {0x80, 0x06, 0x0301, 0x0407, 255},  // string in another language
        {0x80, 0x06, 0x0300, 0x0409, 255},  // language list with an index
        {0x80, 0x06, 0x0304, 0x0409, 255},  // no such string
        {0x80, 0x06, 0x0600, 0, 10},        // device qualifier
        {0x80, 0x06, 0x0101, 0, 18},
        {0x21, 0x23, 0, 0, 0},              // SEND_BREAK
        {0x81, 0x0A, 0, 0, 1},              // GET_INTERFACE
        {0x01, 0x0B, 0, 0, 0},              // SET_INTERFACE
        {0x01, 0x09, 1, 0, 0},              // SET_CONFIGURATION with the wrong type
        {0x00, 0x08, 0, 0, 1},              // GET_CONFIGURATION with the wrong type
        {0xA1, 0x20, 0, 0, 7},              // SET_LINE_CODING with the wrong type
        {0x02, 0x03, 1, 0x84, 0},           // SET_FEATURE other than ENDPOINT_HALT
        {0x02, 0x03, 0, 0x00, 0},           // SET_FEATURE on endpoint 0
        {0x02, 0x01, 0, 0x85, 0},           // CLEAR_FEATURE on endpoint 5
        {0x80, 0x33, 0, 0, 0},              // no such request
        {0x21, 0x05, 9, 0, 0},              // SET_ADDRESS as a class request
        {0x40, 0x05, 9, 0, 0},              // SET_ADDRESS as a vendor request
        {0x01, 0x05, 9, 0, 0},              // SET_ADDRESS to an interface
        {0x82, 0x00, 0, 0x07, 2},           // GET_STATUS of endpoints the device lacks
        {0x82, 0x00, 0, 0x87, 2},
        {0x82, 0x00, 0, 0xFF, 2},
    };
    for (const vboard::Setup& s : stalled) {
        ControlResult r = board->control(s);
        EXPECT_EQ(r.status, ControlResult::stalled)
            << std::hex << int(s.request_type) << " " << int(s.request) << " " << s.value << " " << s.index;
        EXPECT_EQ(get(0x0100, 0, 18).data, DEVICE) << "the stall ends with the next SETUP, at the same address";
    }
}

TEST_F(Usb, EndpointHaltIsSetClearedAndReported) {
    auto status = [&](uint8_t type, uint16_t index) { return board->control({type, 0x00, 0, index, 2}).data; };
    EXPECT_EQ(status(0x82, 0x84), (Bytes{0, 0}));
    EXPECT_EQ(board->control({0x02, 0x03, 0, 0x84, 0}).status, ControlResult::ok);
    EXPECT_TRUE(board->usb().stalled(4));
    EXPECT_EQ(status(0x82, 0x84), (Bytes{1, 0}));
    EXPECT_EQ(status(0x80, 0x84), (Bytes{0, 0})) << "only an endpoint request reports a halt";
    EXPECT_EQ(status(0x81, 0), (Bytes{0, 0}));
    EXPECT_EQ(board->control({0x02, 0x01, 0, 0x84, 0}).status, ControlResult::ok);
    EXPECT_FALSE(board->usb().stalled(4));
    EXPECT_EQ(status(0x82, 0x84), (Bytes{0, 0}));
    EXPECT_EQ(board->control({0x02, 0x03, 0, 0x83, 0}).status, ControlResult::ok);
    EXPECT_TRUE(board->usb().stalled(3)) << "wIndex 0x83 names endpoint 3";
}

TEST_F(Usb, LineCodingRoundTripSurvivesABusReset) {
    EXPECT_EQ(board->control({0xA1, 0x21, 0, 0, 7}).data, (Bytes{0x00, 0xE1, 0x00, 0x00, 0, 0, 8}));
    Bytes coding{0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};
    EXPECT_EQ(board->control({0x21, 0x20, 0, 0, 7}, coding).status, ControlResult::ok);
    EXPECT_EQ(board->control({0xA1, 0x21, 0, 0, 7}).data, coding);
    ASSERT_TRUE(board->enumerate().ok);
    EXPECT_EQ(board->control({0xA1, 0x21, 0, 0, 7}).data, coding);
}

TEST_F(Usb, ConfigurationZeroUnconfigures) {
    EXPECT_EQ(board->control({0x00, 0x09, 0, 0, 0}).status, ControlResult::ok);
    EXPECT_EQ(board->control({0x80, 0x08, 0, 0, 1}).data, Bytes{0});
    EXPECT_EQ(board->control({0x00, 0x09, 1, 0, 0}).status, ControlResult::ok);
    EXPECT_EQ(board->control({0x80, 0x08, 0, 0, 1}).data, Bytes{1});
}

TEST_F(Usb, ReconfiguringDropsTheHostsLines) {
    board->run_ms(1100);
    ASSERT_TRUE(board->open_port());
    EXPECT_NE(board->read_until("> "), "");
    EXPECT_EQ(board->control({0x00, 0x09, 1, 0, 0}).status, ControlResult::ok);
    board->type("v\r");
    EXPECT_EQ(board->read_for(30), "") << "DTR reads as dropped until the host sets it again";
    ASSERT_TRUE(board->set_control_lines(3));
    EXPECT_EQ(board->read_until(PROMPT), BANNER + PROMPT);
}

// A host that gives up in the middle of a control transfer must not leave
// the device stuck in its endpoint handler.
TEST_F(Usb, AbandonedControlTransfersDoNotFreezeTheDevice) {
    board->run_ms(1100);
    ASSERT_TRUE(board->open_port());
    ASSERT_NE(board->read_until("> "), "");
    // The data stage is never asked for: a new SETUP ends the wait at once.
    board->host().send_setup_only({0x80, 0x06, 0x0200, 0, 255});
    board->run_until([&] { return board->host().control_done(); }, CYCLES_PER_MS);
    EXPECT_EQ(get(0x0100, 0, 18).data, DEVICE);
    // Nothing at all follows: the device waits a bounded number of frames.
    board->host().send_setup_only({0x80, 0x06, 0x0200, 0, 255});
    board->run_until([&] { return board->host().control_done(); }, CYCLES_PER_MS);
    board->type("v\r");
    EXPECT_EQ(board->read_until("> ", 500), "v\r\n" + testsupport::VERSION_REPLY + "> ");
    // A SET_LINE_CODING whose data never comes, then a bus reset.
    board->host().send_setup_only({0x21, 0x20, 0, 0, 7});
    board->run_until([&] { return board->host().control_done(); }, CYCLES_PER_MS);
    ASSERT_TRUE(board->enumerate().ok);
    EXPECT_EQ(board->control({0xA1, 0x21, 0, 0, 7}).data.size(), 7u);
}

// Reads as a driver submits them (the usb-redir bridge passes the guest's
// on): each completes when its length is filled or a short packet ends it,
// in the order submitted, and nothing is taken from the device while none
// is pending.
TEST_F(Usb, SubmittedReadsCompleteByLengthOrAShortPacket) {
    board->run_ms(1100);
    UsbHost& host = board->host();
    host.set_reading(false);
    ASSERT_TRUE(board->open_port());
    board->run_ms(5);
    EXPECT_TRUE(host.received().empty());
    host.submit_read(128);
    board->run_until([&] { return !host.completed_reads().empty(); }, 10 * CYCLES_PER_MS);
    ASSERT_EQ(host.completed_reads().size(), 1u);
    EXPECT_EQ(std::string(host.completed_reads()[0].begin(), host.completed_reads()[0].end()), BANNER + PROMPT);
    host.completed_reads().clear();

    board->type("?\r");
    for (int i = 0; i < 3; ++i) host.submit_read(192);
    board->run_ms(10);
    ASSERT_EQ(host.completed_reads().size(), 3u);
    for (const auto& read : host.completed_reads()) EXPECT_EQ(read.size(), 192u);
    EXPECT_EQ(host.reads_pending(), 0u);
    board->run_ms(5);
    EXPECT_EQ(host.completed_reads().size(), 3u) << "nothing read without a read pending";
    for (int i = 0; i < 20; ++i) host.submit_read(128);
    board->run_until([&] { return host.reads_pending() < 20 && host.completed_reads().back().size() < 128; },
                     50 * CYCLES_PER_MS);
    std::string text;
    for (const auto& read : host.completed_reads()) text.append(read.begin(), read.end());
    EXPECT_EQ(text, "?\r\n" + HELP + PROMPT);
    EXPECT_TRUE(host.received().empty());
}

}  // namespace
