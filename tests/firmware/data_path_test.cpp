// The serial data path over the bulk endpoints: packets, pushes, and a host
// that stops reading.
#include "monitor_fixture.h"

using namespace vboard;
using namespace vboard_test;

namespace {

using DataPath = MonitorTest;

TEST_F(DataPath, TwoPacketsOfInputArriveWhole) {
    // 100 bytes from the host go out as 64 + 36; each character and
    // backspace is echoed, so all 100 must come back in order.
    std::string input;
    for (int i = 0; i < 50; ++i) input += std::string(1, static_cast<char>('a' + i % 26)) + "\b";
    board->host().out_packets().clear();
    board->type(input);
    EXPECT_EQ(board->read_for(30), input);
    ASSERT_EQ(board->host().out_packets().size(), 2u);
    EXPECT_EQ(board->host().out_packets()[0].size, 64u);
    EXPECT_EQ(board->host().out_packets()[1].size, 36u);
}

TEST_F(DataPath, InputBeyondBothBanksWaitsInTheHost) {
    std::string input;
    for (int i = 0; i < 400; ++i) input += i % 2 ? "\b" : "x";
    board->type(input);
    EXPECT_EQ(board->read_for(100), input);
}

TEST_F(DataPath, EmptyPacketsFromTheHostAreSkipped) {
    board->host().write_packet({});
    board->type("v");
    board->host().write_packet({});
    board->host().write_packet({});
    board->type("\r");
    EXPECT_EQ(board->read_until("> "), "v\r\n" + testsupport::VERSION_REPLY + "> ");
}

TEST_F(DataPath, ALoneByteGoesOutAfterFourToFiveFrames) {
    board->host().out_packets().clear();
    board->host().in_packets().clear();
    board->type("x");
    EXPECT_EQ(board->read_for(20), "x");
    ASSERT_EQ(board->host().in_packets().size(), 1u);
    uint64_t sent = board->host().out_packets().at(0).cycle;
    uint64_t came = board->host().in_packets()[0].cycle;
    EXPECT_EQ(board->host().in_packets()[0].size, 1u);
    EXPECT_GE(came - sent, 4 * CYCLES_PER_MS);
    EXPECT_LE(came - sent, 6 * CYCLES_PER_MS);
}

TEST_F(DataPath, ThePromptGoesOutAtOnce) {
    // The echo, the reply and the prompt of a short command wait for
    // nothing but the pause after the line end: one packet, well inside the
    // push delay.
    board->host().out_packets().clear();
    board->host().in_packets().clear();
    board->type("sl 1\r");
    EXPECT_EQ(board->read_until("> "), "sl 1\r\nOK\r\n> ");
    ASSERT_EQ(board->host().in_packets().size(), 1u);
    EXPECT_EQ(board->host().in_packets()[0].size, 12u);
    uint64_t sent = board->host().out_packets().at(0).cycle;
    uint64_t came = board->host().in_packets()[0].cycle;
    EXPECT_GE(came - sent, 1 * CYCLES_PER_MS) << "the monitor pauses 1 ms after the line end";
    EXPECT_LT(came - sent, 2 * CYCLES_PER_MS);
}

TEST_F(DataPath, FullPacketGoesAtOnceThenAnEmptyOne) {
    board->host().in_packets().clear();
    std::string line(64, 'k');  // echoed as one burst of exactly 64 bytes
    board->type(line);
    EXPECT_EQ(board->read_for(20), line);
    auto& packets = board->host().in_packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size, 64u);
    EXPECT_EQ(packets[1].size, 0u);
    uint64_t gap = packets[1].cycle - packets[0].cycle;
    EXPECT_GE(gap, 4 * CYCLES_PER_MS);
    EXPECT_LE(gap, 6 * CYCLES_PER_MS);
}

// A host that stops reading while the monitor prints its help text: the
// monitor keeps two packets, waits 25 frames for room, then drops output at
// once until the host reads again.
struct StallCase {
    uint64_t resume_after_ms;
    bool whole;  // whether the whole help text still arrives
};

class HostStopsReading : public MonitorTest, public testing::WithParamInterface<StallCase> {};

TEST_P(HostStopsReading, MonitorGivesUpAfter25Frames) {
    std::string full = command("?");
    board->host().set_reading(false);
    board->type("?\r");
    board->run_ms(2);  // the command arrives and the banks fill
    board->run_ms(GetParam().resume_after_ms);
    board->host().set_reading(true);
    std::string got = board->read_for(100);
    if (GetParam().whole) {
        EXPECT_EQ(got, full);
    } else {
        EXPECT_EQ(got, full.substr(0, 128)) << "two packets were queued; the rest was dropped";
    }
}

INSTANTIATE_TEST_SUITE_P(Resume, HostStopsReading,
                         // 40 ms: past the 25 frames and the few milliseconds the
                         // monitor takes to drop the rest of the help text.
                         testing::Values(StallCase{5, true}, StallCase{20, true}, StallCase{40, false},
                                         StallCase{200, false}));

TEST_F(DataPath, AfterGivingUpWritesFailAtOnceUntilTheHostReads) {
    board->host().set_reading(false);
    board->type("?\r");
    board->run_ms(40);
    // Had each character waited its 25 frames, the help text alone would
    // keep the monitor busy for 20 seconds; it is ready again at once.
    board->type("v\r");
    board->run_ms(40);
    board->host().set_reading(true);
    EXPECT_EQ(board->read_for(20).size(), 128u);
    EXPECT_EQ(command("v"), "v\r\n" + testsupport::VERSION_REPLY + "> ") << "the first write after the host read goes through";
}

}  // namespace
