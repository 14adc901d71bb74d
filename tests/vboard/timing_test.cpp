// Pulse widths and the order of edges, in CPU cycles from the pin log.
#include "monitor_fixture.h"

using namespace vboard;
using namespace vboard_test;

namespace {

const Pin RESET = wiring::COUNTER_RESET, CLOCK = wiring::COUNTER_CLOCK, A12 = wiring::A12, IO1 = wiring::IO1,
          IO2 = wiring::IO2, RW = wiring::RW;

class Timing : public MonitorTest {
protected:
    std::unique_ptr<Cartridge> cartridge() override { return make_8k(random_chip(3)); }

    // Runs a command with the pin log on; gives the edges it made.
    std::vector<PinEdge> edges_of(const std::string& line) {
        board->pin_log().clear();
        board->direction_log().clear();
        board->read_log().clear();
        board->log_pins(true);
        command(line, 10000);
        board->log_pins(false);
        return board->pin_log();
    }

    static std::vector<PinEdge> on(const std::vector<PinEdge>& edges, Pin pin) {
        std::vector<PinEdge> out;
        for (const PinEdge& e : edges)
            if (e.pin == pin) out.push_back(e);
        return out;
    }

    // How many interrupts may land between two cycles: a start of frame
    // every millisecond and a heartbeat tick every 10.
    static size_t interrupts_within(uint64_t first, uint64_t last) {
        uint64_t ms = (last - first) / CYCLES_PER_MS + 1;
        return static_cast<size_t>(ms + ms / 10 + 1);
    }

    // Widths of the pulses on a pin, active level first.
    static std::vector<uint64_t> widths(const std::vector<PinEdge>& edges, uint8_t active) {
        std::vector<uint64_t> w;
        for (size_t i = 0; i + 1 < edges.size(); ++i)
            if (edges[i].level == active && edges[i + 1].level != active) w.push_back(edges[i + 1].cycle - edges[i].cycle);
        return w;
    }
};

TEST_F(Timing, CounterPulseIsTwentyCyclesPerUnitPlusSeven) {
    for (auto [units, cycles] : {std::pair{1, 27}, {0, 7}, {2, 47}, {255, 5107}, {300, 887}}) {
        command("tc " + std::to_string(units));
        // An interrupt landing inside a pulse can only lengthen it; of a few
        // runs, each starting at another point of the bus frame, the
        // shortest pulse shows the width. The host sends each command at
        // the start of a frame, so the runs are set a third of a frame
        // apart by running the board that much longer before each.
        std::vector<uint64_t> resets, clocks;
        for (int run = 0; run < 3; ++run) {
            board->mcu().run(static_cast<uint64_t>(run) * CYCLES_PER_MS / 3);
            std::vector<PinEdge> edges = edges_of("io 0xDE03");
            std::vector<uint64_t> reset = widths(on(edges, RESET), 1), clock = widths(on(edges, CLOCK), 1);
            ASSERT_EQ(reset.size(), 1u);
            ASSERT_EQ(clock.size(), 3u);
            resets.insert(resets.end(), reset.begin(), reset.end());
            clocks.insert(clocks.end(), clock.begin(), clock.end());
        }
        for (const auto& w : {resets, clocks}) {
            for (uint64_t width : w) EXPECT_GE(width, static_cast<uint64_t>(cycles)) << "tc " << units;
            EXPECT_EQ(*std::min_element(w.begin(), w.end()), static_cast<uint64_t>(cycles)) << "tc " << units;
        }
    }
}

TEST_F(Timing, IoStrobeIsLowThenHeldHigh) {
    for (auto [line, pin] : {std::pair{"io 0xDE00 1", IO1}, {"io 0xDF00 1", IO2}}) {
        std::vector<PinEdge> edges = on(edges_of(line), pin);
        ASSERT_EQ(edges.size(), 2u);
        EXPECT_EQ(edges[0].level, 0);
        EXPECT_GE(edges[1].cycle - edges[0].cycle, 2567u);
        EXPECT_LE(edges[1].cycle - edges[0].cycle, 2567u + 200) << "an interrupt may lengthen it a little";
        // The data lines stay driven through the hold time.
        auto& ddr = board->direction_log();
        auto release = std::find_if(ddr.begin(), ddr.end(), [&](auto& d) { return d.port == wiring::DATA[0].port && !(d.ddr & wiring::DATA[0].mask()); });
        ASSERT_NE(release, ddr.end());
        EXPECT_GE(release->cycle - edges[1].cycle, 2567u) << line;
        EXPECT_LE(release->cycle - edges[1].cycle, 2567u + 300) << line;
    }
    command("ti 0");
    std::vector<PinEdge> edges = on(edges_of("io 0xDE00"), IO1);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[1].cycle - edges[0].cycle, 7u);
}

TEST_F(Timing, ChipTakesOneResetAnd8192Clocks) {
    command("sl 0");
    std::vector<PinEdge> edges = edges_of("dc");
    std::vector<PinEdge> clock = on(edges, CLOCK), reset = on(edges, RESET), a12 = on(edges, A12);
    ASSERT_EQ(widths(reset, 1).size(), 1u);
    ASSERT_EQ(widths(clock, 1).size(), 8192u);
    ASSERT_EQ(a12.size(), 2u);
    EXPECT_EQ(a12[0].level, 0);
    EXPECT_LT(a12[0].cycle, reset[0].cycle) << "A12 low before the counter is reset";
    EXPECT_EQ(a12[1].level, 1);
    // A12 rises after the 4096th clock pulse and before the 4097th.
    EXPECT_GT(a12[1].cycle, clock[2 * 4096 - 1].cycle);
    EXPECT_LT(a12[1].cycle, clock[2 * 4096].cycle);
    EXPECT_EQ(board->port().counter(), 0) << "8192 steps wrap the counter";
}

TEST_F(Timing, ChipClockPulsesHaveTheSetWidth) {
    // The dump times its own pulses; they keep the width of every other
    // counter pulse, an interrupt only lengthening one here and there.
    command("sl 0");
    for (auto [units, cycles] : {std::pair{1, 27}, {0, 7}, {2, 47}, {5, 107}}) {
        command("tc " + std::to_string(units));
        std::vector<PinEdge> edges = on(edges_of("dc"), CLOCK);
        std::vector<uint64_t> clock = widths(edges, 1);
        ASSERT_EQ(clock.size(), 8192u);
        for (uint64_t w : clock) ASSERT_GE(w, static_cast<uint64_t>(cycles)) << "tc " << units;
        size_t wider = std::count_if(clock.begin(), clock.end(), [&](uint64_t w) { return w != static_cast<uint64_t>(cycles); });
        EXPECT_LE(wider, interrupts_within(edges.front().cycle, edges.back().cycle)) << "tc " << units;
    }
}

TEST_F(Timing, EachSampleFollowsTheFallingEdgeOfItsAddress) {
    command("sl 0");
    std::vector<PinEdge> edges = edges_of("dc");
    std::vector<PinEdge> clock = on(edges, CLOCK), reset = on(edges, RESET), a12 = on(edges, A12);
    std::vector<uint64_t> samples;  // each bus port is read once a byte
    for (const Board::PinRead& r : board->read_log())
        if (r.port == wiring::BUS_LOW) samples.push_back(r.cycle);
    ASSERT_EQ(samples.size(), 8192u);
    ASSERT_EQ(clock.size(), 2 * 8192u);
    ASSERT_EQ(reset.size(), 2u);
    ASSERT_EQ(a12.size(), 2u);
    // Sample i sees address i: it comes after the falling edge that moved
    // the counter there (the reset's for the first) and before the next
    // rising edge; A12 rises between samples 4095 and 4096.
    EXPECT_GT(a12[1].cycle, samples[4095]);
    EXPECT_LT(a12[1].cycle, samples[4096]);
    size_t late = 0;
    uint64_t nearest = UINT64_MAX;
    for (size_t i = 0; i < samples.size(); ++i) {
        uint64_t fall = i == 0 ? reset[1].cycle : clock[2 * i - 1].cycle;
        ASSERT_GT(samples[i], fall) << "sample " << i;
        ASSERT_LT(samples[i], clock[2 * i].cycle) << "sample " << i;
        if (i % 512 == 0) continue;  // a block's first sample waits for the previous block to be sent
        nearest = std::min(nearest, samples[i] - fall);
        if (samples[i] - fall > 6) ++late;
    }
    // Within a block the sample follows its falling edge within 6 cycles,
    // except where an interrupt came between them.
    std::printf("falling edge to sample: %llu cycles; %zu samples later\n", static_cast<unsigned long long>(nearest), late);
    EXPECT_LE(nearest, 6u);
    EXPECT_LE(late, interrupts_within(clock.front().cycle, clock.back().cycle));
}

TEST_F(Timing, ReadWriteLineIsHighButAroundTheStrobeOfAStore) {
    ASSERT_TRUE(board->mcu().is_output(RW));
    EXPECT_EQ(board->mcu().port_bit(RW), 1) << "high from start-up";
    command("sl 0");
    EXPECT_TRUE(on(edges_of("dc"), RW).empty()) << "a whole chip dump is read cycles";
    EXPECT_TRUE(on(edges_of("io 0xDE00"), RW).empty()) << "io without a value is a read cycle";
    for (auto [line, io] : {std::pair{"io 0xDE00 0x12", IO1}, {"io 0xDF80 0", IO2}}) {
        for (const char* pulse : {"ti 0", "ti 128"}) {
            command(pulse);
            std::vector<PinEdge> edges = edges_of(line), rw = on(edges, RW), strobe = on(edges, io);
            ASSERT_EQ(rw.size(), 2u) << line << ", " << pulse;
            ASSERT_EQ(strobe.size(), 2u) << line << ", " << pulse;
            EXPECT_EQ(rw[0].level, 0);
            EXPECT_EQ(rw[1].level, 1);
            EXPECT_GE(strobe[0].cycle, rw[0].cycle + 1) << "set-up: R/W low a cycle before the strobe";
            EXPECT_GE(rw[1].cycle, strobe[1].cycle + 1) << "hold: R/W high a cycle after it";
            auto& ddr = board->direction_log();
            auto release = std::find_if(ddr.begin(), ddr.end(), [](auto& d) { return d.port == 'D' && !(d.ddr & 0x08); });
            ASSERT_NE(release, ddr.end());
            EXPECT_GE(release->cycle, rw[1].cycle) << "the data stays driven while R/W is low";
        }
    }
    EXPECT_EQ(board->mcu().port_bit(RW), 1);
}

TEST_F(Timing, CyclesPerSampledByte) {
    command("sl 0");
    std::vector<PinEdge> clock = on(edges_of("dc"), CLOCK);
    uint64_t period = UINT64_MAX;
    for (size_t i = 2; i < clock.size(); i += 2) period = std::min(period, clock[i].cycle - clock[i - 2].cycle);
    uint64_t chip = clock.back().cycle - clock.front().cycle;
    std::printf("cycles per sampled byte: %llu; first to last clock of a chip: %llu cycles (%.2f ms)\n",
                static_cast<unsigned long long>(period), static_cast<unsigned long long>(chip), chip / 16000.0);
    EXPECT_LE(period, 64u) << "sampling keeps within 64 cycles a byte";
}

}  // namespace
