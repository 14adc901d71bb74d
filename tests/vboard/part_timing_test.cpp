// The parts' times: the profiles, and when the cartridge's outputs are
// valid after a change of its lines.
#include <gtest/gtest.h>

#include "part_timing.h"

namespace vboard {
namespace {

TEST(PartTimes, ProfilesByName) {
    std::optional<PartTimes> worst = part_times("worst"), typical = part_times("typical"), ideal = part_times("ideal");
    ASSERT_TRUE(worst && typical && ideal);
    EXPECT_EQ(worst->rom, PartTimes{}.rom);
    EXPECT_EQ(worst->clock_to_q0, PartTimes{}.clock_to_q0);
    EXPECT_TRUE(typical->pin_phases);
    EXPECT_EQ(typical->rom, 150u);
    EXPECT_LT(typical->stage, worst->stage);
    EXPECT_FALSE(ideal->pin_phases);
    for (uint32_t t : {ideal->pin_out, ideal->clock_to_q0, ideal->stage, ideal->reset_to_q, ideal->logic, ideal->rom})
        EXPECT_EQ(t, 0u);
    EXPECT_FALSE(part_times("fast"));
    EXPECT_FALSE(part_times("Worst"));
}

PortLines at_address(uint16_t address) {
    PortLines l;
    l.address = address;
    return l;
}

// A change from 100 ns settled at 200 ns, with a 450 ns ROM: valid from
// 650 ns.
TEST(OutputSettling, InvalidFromAChangeUntilTheRomHasHadItsTime) {
    struct Case {
        Ps at;
        bool has_lines;
        bool valid;
    } cases[] = {
        {50 * NS, false, true}, {100 * NS, true, false}, {649 * NS, true, false}, {650 * NS, true, true},
    };
    for (const Case& c : cases) {
        OutputSettling settling(450);
        settling.changed(100 * NS, 200 * NS, at_address(0x123));
        OutputSettling::Seen seen = settling.at(c.at);
        EXPECT_EQ(seen.lines.has_value(), c.has_lines) << c.at;
        EXPECT_EQ(seen.valid, c.valid) << c.at;
        if (seen.lines) {
            EXPECT_EQ(seen.lines->address, 0x123);
        }
    }
}

// Changes are kept in the order they start, whatever the order they were
// told in: the counter's ripple starts later than a change told after it.
TEST(OutputSettling, SeesTheChangeThatStartedLast) {
    OutputSettling settling(0);
    settling.changed(0, 0, at_address(1));
    settling.changed(300 * NS, 300 * NS, at_address(3));
    settling.changed(200 * NS, 200 * NS, at_address(2));
    EXPECT_EQ(settling.at(250 * NS).lines->address, 2);
    EXPECT_EQ(settling.at(350 * NS).lines->address, 3);
}

TEST(OutputSettling, AnEarlierChangeStillSettlingMakesTheOutputsInvalid) {
    OutputSettling settling(450);
    settling.changed(0, 0, at_address(1));
    settling.changed(100 * NS, 100 * NS, at_address(2));
    settling.changed(120 * NS, 120 * NS, at_address(2));
    EXPECT_FALSE(settling.at(560 * NS).valid) << "the change at 120 ns is valid only at 570 ns";
    EXPECT_TRUE(settling.at(570 * NS).valid);
}

}  // namespace
}  // namespace vboard
