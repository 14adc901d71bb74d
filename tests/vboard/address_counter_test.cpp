// The board's address counter: its count, its ripple and its reset.
#include <gtest/gtest.h>

#include "address_counter.h"

namespace vboard {
namespace {

// The level given is the clock's level after the edge: a falling-edge counter counts when it sees
// low, a rising-edge counter when it sees high.
TEST(AddressCounter, CountsOnItsEdgeOnly) {
    struct Case {
        CounterEdge edge;
        bool level;
        bool counts;
    } cases[] = {
        {CounterEdge::falling, false, true},
        {CounterEdge::falling, true, false},
        {CounterEdge::rising, true, true},
        {CounterEdge::rising, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressCounter(PartTimes{}, c.edge).counts_on(c.level), c.counts)
            << (c.edge == CounterEdge::falling ? "falling" : "rising") << " edge, level " << c.level;
}

// Q0 changes 35 ns after the edge; each stage that toggles 19 ns after the
// one before it.
TEST(AddressCounter, RipplesThroughTheStagesThatToggle) {
    // stages_after_q0 counts the toggling bits above Q0. For 0x003 to 0x004, Q0, Q1 and Q2 toggle:
    // that is two stages after Q0, so settled is 1035 + 2×19 = 1073 ns.
    struct Case {
        uint16_t from;
        uint16_t to;
        int stages_after_q0;
    } cases[] = {
        {0x000, 0x001, 0}, {0x001, 0x002, 1}, {0x003, 0x004, 2}, {0x7FF, 0x800, 11}, {0xFFF, 0x000, 11},
    };
    for (const Case& c : cases) {
        AddressCounter counter(PartTimes{}, CounterEdge::falling);
        while (counter.value() != c.from) counter.count(0);
        AddressCounter::Ripple ripple = counter.count(1000 * NS);
        EXPECT_EQ(counter.value(), c.to);
        EXPECT_EQ(ripple.first, 1035 * NS) << c.from;
        EXPECT_EQ(ripple.settled, (1035 + 19 * c.stages_after_q0) * NS) << c.from;
    }
}

TEST(AddressCounter, ResetClearsTheOutputsOnceTheyAreSet) {
    AddressCounter counter(PartTimes{}, CounterEdge::falling);
    EXPECT_FALSE(counter.reset(0)) << "a clear counter changes nothing";
    counter.count(0);
    counter.count(0);
    // Two counts set Q1. The reset at 500 ns clears it 35 ns later, the same delay as Q0 has after
    // a counting edge.
    EXPECT_EQ(counter.reset(500 * NS), 535 * NS);
    EXPECT_EQ(counter.value(), 0);
    // The first reset left the counter clear, so a second reset changes nothing.
    EXPECT_FALSE(counter.reset(600 * NS));
}

}  // namespace
}  // namespace vboard
