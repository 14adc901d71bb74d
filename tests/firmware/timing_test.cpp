// Pulse widths, the order of edges and the time from each change of the
// port's lines to the samples, from the pin log. A pin change shows at the
// end of its instruction (the cycle the log gives it); a read sees the pin as
// it was half a cycle before its instruction.
#include "monitor_fixture.h"

using namespace vboard;
using namespace vboard_test;

namespace {

const Pin RESET = wiring::COUNTER_RESET, CLOCK = wiring::COUNTER_CLOCK, A12 = wiring::A12, IO1 = wiring::IO1,
          IO2 = wiring::IO2, RW = wiring::RW, ROML = wiring::ROML, ROMH = wiring::ROMH;
const Chip LOW = random_chip(3), HIGH = random_chip(4);

constexpr double NS_PER_CYCLE = 1e9 / CPU_HZ;
// The slowest parts: the counter's last stage 10 + 35 + 11 x 19 ns after the
// counting edge, a 450 ns ROM after that; 450 ns ROM and 35 ns of logic after
// A12, a select or the counter's reset.
constexpr double AFTER_COUNTING_NS = 704, AFTER_LINES_NS = 500;

double shows_ns(uint64_t cycle) { return static_cast<double>(cycle) * NS_PER_CYCLE; }
double sees_ns(uint64_t cycle) { return static_cast<double>(cycle) * NS_PER_CYCLE - NS_PER_CYCLE / 2; }

class Timing : public MonitorTest {
protected:
    std::unique_ptr<Cartridge> cartridge() override { return make_16k(LOW, HIGH); }

    // Runs a command with the pin log on; gives its reply.
    std::string logged(const std::string& line, uint64_t max_ms = 10000) {
        board->pin_log().clear();
        board->direction_log().clear();
        board->read_log().clear();
        board->log_pins(true);
        std::string reply = command(line, max_ms);
        board->log_pins(false);
        return reply;
    }
    std::vector<PinEdge> edges_of(const std::string& line) {
        logged(line);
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
    // The clock goes high before the reset and stays high after the last
    // of the 8192 pulses that end with a fall and a rise.
    ASSERT_EQ(clock.size(), 1 + 2 * 8192u);
    EXPECT_EQ(clock.front().level, 1);
    EXPECT_LT(clock.front().cycle, reset[0].cycle) << "the clock high before the counter is reset";
    ASSERT_EQ(a12.size(), 2u);
    EXPECT_EQ(a12[0].level, 0);
    EXPECT_LT(a12[0].cycle, reset[0].cycle) << "A12 low before the counter is reset";
    EXPECT_EQ(a12[1].level, 1);
    // A12 rises after the 4096th pulse and before the 4097th.
    EXPECT_GT(a12[1].cycle, clock[2 * 4096].cycle);
    EXPECT_LT(a12[1].cycle, clock[2 * 4096 + 1].cycle);
    EXPECT_EQ(board->port().counter(), 0) << "8192 steps wrap the counter";
}

TEST_F(Timing, ChipClockPulsesHaveTheSetWidth) {
    // The dump times its own pulses: as wide as every other counter pulse,
    // but never narrower than the sampling needs (that of 1 unit). The first
    // pulse of each run of samples (a USB packet's worth) also holds the
    // sending of the one before it, and an interrupt lengthens one here and
    // there.
    const size_t runs = 8192 / 64;
    command("sl 0");
    for (auto [units, cycles] : {std::pair{1, 27}, {0, 27}, {2, 47}, {5, 107}, {255, 5107}}) {
        command("tc " + std::to_string(units));
        std::vector<PinEdge> edges = on(edges_of("dc"), CLOCK);
        std::vector<uint64_t> clock = widths(edges, 1);
        // The clock stays high between dumps: a dump after another goes on
        // with the pulse that the one before left standing.
        ASSERT_EQ(clock.size(), edges.front().level ? 8192u : 8191u) << "tc " << units;
        for (uint64_t w : clock) ASSERT_GE(w, static_cast<uint64_t>(cycles)) << "tc " << units;
        size_t wider = std::count_if(clock.begin(), clock.end(), [&](uint64_t w) { return w != static_cast<uint64_t>(cycles); });
        EXPECT_LE(wider, runs + interrupts_within(edges.front().cycle, edges.back().cycle)) << "tc " << units;
    }
}

TEST_F(Timing, StoreIsAnIoWriteCycleWithTheRomsDeselected) {
    ASSERT_TRUE(board->mcu().is_output(RW));
    EXPECT_EQ(board->mcu().port_bit(RW), 1) << "high from start-up";
    command("sl 0");
    EXPECT_TRUE(on(edges_of("dc"), RW).empty()) << "a whole chip dump is read cycles";
    EXPECT_TRUE(on(edges_of("io 0xDE00"), RW).empty()) << "io without a value is a read cycle";
    for (auto [line, io] : {std::pair{"io 0xDE00 0x12", IO1}, {"io 0xDF80 0", IO2}}) {
        for (const char* pulse : {"ti 0", "ti 128"}) {
            command(pulse);
            std::vector<PinEdge> edges = edges_of(line), rw = on(edges, RW), strobe = on(edges, io);
            std::vector<PinEdge> roml = on(edges, ROML);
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
            // /ROML, selected by "sl 0", is released before R/W falls and
            // selected again once the bus is released.
            ASSERT_EQ(roml.size(), 2u) << line << ", " << pulse;
            EXPECT_EQ(roml[0].level, 1);
            EXPECT_LT(roml[0].cycle, rw[0].cycle);
            EXPECT_EQ(roml[1].level, 0);
            EXPECT_GT(roml[1].cycle, release->cycle);
            EXPECT_TRUE(on(edges, ROMH).empty()) << "/ROMH stays released";
        }
    }
    EXPECT_EQ(board->mcu().port_bit(RW), 1);
    EXPECT_EQ(board->mcu().port_bit(ROML), 0);
    EXPECT_TRUE(board->port().faults().empty()) << board->port().faults().front().what;
}

// The firmware's own pull-ups on D0-D7 make a data line that has lost its
// contact a steady 1 the host's checks can name. They are on whenever the
// bus is released, so they cost the samples nothing; after an I/O write
// drove the line low it needs 1 us to rise through the pull-up (50 kOhm into
// some 20 pF), and the first sample comes a command later, far beyond that.
TEST_F(Timing, AnOpenDataLineReadsOneThroughThePullUps) {
    std::string why;
    board->port().add_fault(*parse_fault("D3=open", why));
    command("sl 0");
    logged("io 0xDE00 0x00");
    auto& ddr = board->direction_log();
    auto release = std::find_if(ddr.rbegin(), ddr.rend(), [](auto& d) { return d.port == 'D' && !(d.ddr & 0x08); });
    ASSERT_NE(release, ddr.rend());
    const uint64_t released = release->cycle;
    for (const Pin& d : wiring::DATA) {
        EXPECT_FALSE(board->mcu().is_output(d));
        EXPECT_EQ(board->mcu().port_bit(d), 1) << "pull-up on D" << (&d - wiring::DATA);
    }
    std::string reply = logged("dc");
    ASSERT_EQ(reply.size(), 4u + 8192 + 4);
    auto& reads = board->read_log();
    auto first = std::find_if(reads.begin(), reads.end(), [](auto& r) { return r.port == wiring::BUS_LOW; });
    ASSERT_NE(first, reads.end());
    EXPECT_GT(sees_ns(first->cycle) - shows_ns(released), 1000) << "the line has risen before the first sample";
    size_t wrong = 0;
    for (size_t i = 0; i < 8192; ++i) wrong += static_cast<uint8_t>(reply[4 + i]) != (LOW[i] | 0x08);
    EXPECT_EQ(wrong, 0u) << "every byte with D3 at 1, the rest as the ROM drives it";
}

TEST_F(Timing, StartUpMakesNoStrobeAndNoWriteCycle) {
    // The lines take their levels before they become outputs: none is
    // driven low for a moment.
    EXPECT_TRUE(static_cast<RomCartridge*>(board->cartridge())->strobes.empty());
    EXPECT_TRUE(board->port().faults().empty()) << board->port().faults().front().what;
}

TEST_F(Timing, CyclesPerSampledByte) {
    command("sl 0");
    std::vector<PinEdge> clock = on(edges_of("dc"), CLOCK);
    uint64_t period = UINT64_MAX;
    for (size_t i = 3; i < clock.size(); i += 2) period = std::min(period, clock[i].cycle - clock[i - 2].cycle);
    uint64_t chip = clock.back().cycle - clock.front().cycle;
    std::printf("cycles per sampled byte: %llu; first to last clock of a chip: %llu cycles (%.2f ms)\n",
                static_cast<unsigned long long>(period), static_cast<unsigned long long>(chip), chip / 16000.0);
    EXPECT_LE(period, 64u) << "sampling keeps within 64 cycles a byte";
}

// The slowest parts and a counter counting on either edge, at the widths
// "tc" sets: every dump command reads the chips right, every sample of the
// data bus comes the settle time after each change of the lines that
// address the ROM, and the two bus ports are read with no change between
// them; an I/O strobe starts the settle time after the counter's last edge
// and meets the latches' set-up and hold.
class SettleTime : public Timing, public testing::WithParamInterface<std::tuple<int, CounterEdge>> {
protected:
    PortTiming timing() override { return {PartTimes{}, std::get<1>(GetParam())}; }

    // The nearest sample to each kind of change, in ns (0 when none).
    struct Nearest {
        double counting = 1e12, a12 = 1e12, select = 1e12, reset = 1e12;
    };

    // Checks the samples in the pin log of the last command; folds their
    // distances into nearest.
    void check_samples(const std::string& what, Nearest& nearest) {
        const std::vector<PinEdge>& edges = board->pin_log();
        const std::vector<Board::PinRead>& reads = board->read_log();
        struct Last {
            double counting = -1e12, a12 = -1e12, select = -1e12, reset = -1e12;
        } last;
        size_t next = 0, samples = 0;
        // Folds in every edge that shows no later than t; gives whether an
        // edge of the address or select lines was among them.
        auto advance = [&](double t) {
            bool moved = false;
            for (; next < edges.size() && shows_ns(edges[next].cycle) <= t; ++next) {
                const PinEdge& e = edges[next];
                double at = shows_ns(e.cycle);
                if (e.pin == CLOCK) last.counting = at;
                else if (e.pin == A12) last.a12 = at;
                else if (e.pin == ROML || e.pin == ROMH) last.select = at;
                else if (e.pin == RESET) last.reset = at;
                else continue;
                moved = true;
            }
            return moved;
        };
        for (size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].port != wiring::BUS_LOW) continue;
            double t = sees_ns(reads[i].cycle);
            advance(t);
            ++samples;
            nearest.counting = std::min(nearest.counting, t - last.counting);
            nearest.a12 = std::min(nearest.a12, t - last.a12);
            nearest.select = std::min(nearest.select, t - last.select);
            nearest.reset = std::min(nearest.reset, t - last.reset);
            ASSERT_GE(t - last.counting, AFTER_COUNTING_NS) << what << ", sample " << samples;
            ASSERT_GE(std::min({t - last.a12, t - last.select, t - last.reset}), AFTER_LINES_NS)
                << what << ", sample " << samples;
            ASSERT_LT(i + 1, reads.size());
            ASSERT_EQ(reads[i + 1].port, wiring::BUS_HIGH) << what << ", sample " << samples;
            ASSERT_FALSE(advance(sees_ns(reads[i + 1].cycle))) << what << ": the lines moved between the ports, sample " << samples;
        }
        EXPECT_EQ(samples % 8192, 0u) << what;
        EXPECT_GT(samples, 0u) << what;
    }
};

TEST_P(SettleTime, EverySampleAndStrobeComesAfterIt) {
    int tc = std::get<0>(GetParam());
    ASSERT_EQ(command("tc " + std::to_string(tc)), "tc " + std::to_string(tc) + "\r\nOK\r\n> ");
    uint64_t max_ms = 4000 + 6000 * static_cast<uint64_t>(tc) / 255 * 2;
    Nearest nearest;
    command("sl 0");
    EXPECT_TRUE(same_reply(logged("dc", max_ms), "dc\r\n" + text(LOW) + "\r\n> "));
    check_samples("dc", nearest);
    EXPECT_TRUE(same_reply(logged("dh", max_ms), "dh\r\n" + text(HIGH) + "\r\n> "));
    check_samples("dh", nearest);
    EXPECT_TRUE(same_reply(logged("dl", max_ms), "dl\r\n" + text(LOW) + "\r\n> "));
    check_samples("dl", nearest);
    EXPECT_TRUE(same_reply(logged("ds", max_ms), "ds\r\n" + std::string("\x00\x40", 2) + text(LOW) + "\r\n" + text(HIGH) + "\r\n> "));
    check_samples("ds", nearest);
    command("ma");
    EXPECT_TRUE(same_reply(logged("ds", max_ms), "ds\r\nSize of data is: 0x4000\r\n" + listing(LOW) + listing(HIGH) + "> "));
    check_samples("ds, listing", nearest);
    std::printf("tc %d, counter counting on the %s edge: nearest sample %.1f ns after a clock edge, %.1f after A12, "
                "%.1f after a select, %.1f after the reset\n",
                tc, std::get<1>(GetParam()) == CounterEdge::falling ? "falling" : "rising", nearest.counting,
                nearest.a12, nearest.select, nearest.reset);

    for (const char* line : {"io 0xDE05 0x12", "io 0xDFFF", "io 0xDE00 0"}) {
        std::vector<PinEdge> edges = edges_of(line);
        std::vector<PinEdge> strobe = on(edges, line[6] == 'F' ? IO2 : IO1);
        ASSERT_EQ(strobe.size(), 2u) << line;
        // The counter's last edge: a clock edge, or the reset's at offset 0.
        auto counter = std::find_if(edges.rbegin(), edges.rend(), [](const PinEdge& e) { return e.pin == CLOCK || e.pin == RESET; });
        ASSERT_NE(counter, edges.rend()) << line;
        double after = shows_ns(strobe[0].cycle) - shows_ns(counter->cycle);
        EXPECT_GE(after, AFTER_COUNTING_NS) << line << ": the strobe starts after the address settled";
        std::printf("%s: strobe %.1f ns after the counter's last edge\n", line, after);
    }
    EXPECT_EQ(board->port().lines().address, 0x1000) << "the counter at the last io's offset";
    EXPECT_TRUE(board->port().faults().empty()) << board->port().faults().front().what;
}

INSTANTIATE_TEST_SUITE_P(Widths, SettleTime,
                         testing::Combine(testing::Values(0, 1, 2, 255),
                                          testing::Values(CounterEdge::falling, CounterEdge::rising)),
                         [](const testing::TestParamInfo<std::tuple<int, CounterEdge>>& info) {
                             return "tc" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == CounterEdge::falling ? "_falling" : "_rising");
                         });

// The model catches a sample taken before the data is there: with a ROM
// slower than the firmware waits at 1 unit, the bytes read are wrong (all
// but those first in a block, which wait for the block before to be sent);
// 2 units give the sample the time, and the dump is right.
class SlowRom : public Timing {
protected:
    PortTiming timing() override {
        PortTiming slow;
        slow.parts.rom = 2000;
        return slow;
    }
};

TEST_F(SlowRom, ReadsWrongBytesUntilThePulseIsLongEnough) {
    command("sl 0");
    std::string early = command("dc", 5000);
    ASSERT_EQ(early.size(), 4 + 8192 + 4u);
    std::string bytes = early.substr(4, 8192);
    size_t wrong = 0;
    for (size_t i = 0; i < 8192; ++i) wrong += bytes[i] != static_cast<char>(LOW[i]);
    EXPECT_GT(wrong, 8000u);
    command("tc 2");
    EXPECT_TRUE(same_reply(command("dc", 5000), "dc\r\n" + text(LOW) + "\r\n> "));
}

}  // namespace

// "ir": the bus is sampled while /IO1 or /IO2 is low, the slowest parts'
// time after it fell, also with the shortest strobe "ti" allows; a
// Mikro Assembler shows its pages $1E and $1F there.
class IoReadTiming : public Timing {
protected:
    std::unique_ptr<Cartridge> cartridge() override { return make_cartridge(synthetic_image(28, 8, 3)); }
};

TEST_F(IoReadTiming, SamplesLateInTheStrobe) {
    const std::vector<uint8_t> rom = image_bytes(synthetic_image(28, 8, 3));
    for (int pulse : {0, 1, 128})
        for (uint16_t address : {0xDE00, 0xDE05, 0xDFFF}) {
            command("ti " + std::to_string(pulse));
            const std::string line = "ir " + std::to_string(address);
            char expected[8];
            std::snprintf(expected, sizeof expected, "%02X\r\n", rom[0x1E00 + (address & 0x1FF)]);
            std::string reply = logged(line);
            EXPECT_EQ(reply, line + "\r\n" + expected + "> ") << line << " with ti " << pulse;
            const Pin strobe = address & 0x100 ? IO2 : IO1;
            std::vector<PinEdge> edges = on(board->pin_log(), strobe);
            ASSERT_EQ(edges.size(), 2u) << line;
            double fell = shows_ns(edges[0].cycle), rose = shows_ns(edges[1].cycle);
            size_t samples = 0;
            for (const Board::PinRead& r : board->read_log()) {
                if (r.port != wiring::BUS_LOW) continue;
                double t = sees_ns(r.cycle);
                if (t < fell || t > rose) continue;
                ++samples;
                EXPECT_GE(t - fell, AFTER_LINES_NS) << line << " with ti " << pulse;
            }
            EXPECT_EQ(samples, 1u) << line << " with ti " << pulse;
        }
}

// "pr": the lines at power-up, each distinct I/O access once, and "full"
// past the record's size.
TEST_F(Timing, PowerUpRecordListsEachAccessOnce) {
    EXPECT_EQ(command("pr"), "pr\r\npower-up-lines 00 plugged-in 0\r\n> ");
    command("io 0xDE00 0x12");
    command("io 0xDE00 0x12");
    command("io 0xDF01");
    command("ir 0xDE02");
    EXPECT_EQ(command("pr"), "pr\r\npower-up-lines 00 plugged-in 0\r\nw DE00 12\r\nr DF01\r\nr DE02\r\n> ");
    for (int i = 0; i < 48; ++i) command("io 0xDE10 " + std::to_string(i));
    std::string reply = command("pr");
    EXPECT_NE(reply.find("w DE10 2C\r\nfull\r\n> "), std::string::npos) << reply;
    EXPECT_EQ(reply.find("w DE10 2D"), std::string::npos) << reply;
}

// A line that goes low between commands for two heartbeat ticks or more is
// a cartridge plugged in with the board on; a shorter pulse (a capacitor
// after a read) or a line letting go (a cartridge pulled out) is not.
class PluggedIn : public MonitorTest {
protected:
    std::unique_ptr<Cartridge> cartridge() override {
        return std::make_unique<RomCartridge>(std::nullopt, std::nullopt, true, true);
    }
};

TEST_F(PluggedIn, ALineLowBetweenCommandsForTwoTicks) {
    struct Case {
        const char* what;
        bool game, exrom;
        uint64_t for_ms;
        const char* plugged;
    };
    const Case cases[] = {
        {"nothing happens", true, true, 50, "0"},
        {"/EXROM low for 3 ms", true, false, 3, "0"},
        {"/EXROM low for 50 ms", true, false, 50, "1"},
    };
    for (const Case& c : cases) {
        SetUp();  // a fresh board for each
        auto* cart = static_cast<RomCartridge*>(board->cartridge());
        cart->set_lines(c.game, c.exrom);
        board->run_ms(c.for_ms);
        cart->set_lines(true, true);
        board->run_ms(30);
        EXPECT_EQ(command("pr"), std::string("pr\r\npower-up-lines 11 plugged-in ") + c.plugged + "\r\n> ") << c.what;
    }
}
