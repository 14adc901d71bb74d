// The rules the firmware must keep on the port: the latches' set-up and
// hold around an /IO strobe's end, and no write cycle with a ROM selected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_rules.h"

namespace vboard {
namespace {

constexpr Ps STROBE_END = 1000 * NS;

// The faults found, as "cycle: what".
std::vector<std::string> found(const PortRules& rules) {
    std::vector<std::string> faults;
    for (const TimingFault& f : rules.faults()) faults.push_back(std::to_string(f.cycle) + ": " + f.what);
    return faults;
}

// None, or the one fault at the cycle.
std::vector<std::string> fault_at(uint64_t cycle, const char* what) {
    if (!what) return {};
    return {std::to_string(cycle) + ": " + what};
}

TEST(PortRules, LatchesNeedTwentyNanosecondsOfSetUp) {
    struct Case {
        const char* what;
        void (*change)(PortRules&, Ps);
        Ps before_end;
        bool data_driven;
        const char* fault;  // nullptr: none
    } cases[] = {
        {"address", [](PortRules& r, Ps at) { r.address_changed(1, at - 5 * NS, at); }, 19 * NS, true,
         "the address changed 19 ns before the end of an /IO strobe; a latch needs 20"},
        {"address", [](PortRules& r, Ps at) { r.address_changed(1, at - 5 * NS, at); }, 20 * NS, true, nullptr},
        {"R/W", [](PortRules& r, Ps at) { r.rw_changed(1, at); }, 3 * NS, false,
         "R/W changed 3 ns before the end of an /IO strobe; a latch needs 20"},
        {"data", [](PortRules& r, Ps at) { r.data_changed(1, at); }, 10 * NS, true,
         "the data changed 10 ns before the end of an /IO strobe; a latch needs 20"},
        {"data, released", [](PortRules& r, Ps at) { r.data_changed(1, at); }, 10 * NS, false, nullptr},
    };
    for (const Case& c : cases) {
        PortRules rules;
        c.change(rules, STROBE_END - c.before_end);
        rules.strobe_ended(2, STROBE_END, c.data_driven);
        EXPECT_EQ(found(rules), fault_at(2, c.fault)) << c.what;
    }
}

// The address counts from when it starts to change: a ripple that began
// within the hold breaks it even if it settles later.
TEST(PortRules, LatchesNeedFiveNanosecondsOfHold) {
    struct Case {
        const char* what;
        void (*change)(PortRules&, Ps);
        Ps after_end;
        const char* fault;
    } cases[] = {
        {"data", [](PortRules& r, Ps at) { r.data_changed(7, at); }, 4 * NS,
         "the data changed 4 ns after the end of an /IO strobe; a latch needs it held 5"},
        {"data", [](PortRules& r, Ps at) { r.data_changed(7, at); }, 5 * NS, nullptr},
        {"address", [](PortRules& r, Ps at) { r.address_changed(7, at, at + 100 * NS); }, 2 * NS,
         "the address changed 2 ns after the end of an /IO strobe; a latch needs it held 5"},
        {"R/W", [](PortRules& r, Ps at) { r.rw_changed(7, at); }, 0, "R/W changed 0 ns after the end of an /IO strobe; a latch needs it held 5"},
    };
    for (const Case& c : cases) {
        PortRules rules;
        rules.strobe_ended(2, STROBE_END, true);
        c.change(rules, STROBE_END + c.after_end);
        EXPECT_EQ(found(rules), fault_at(7, c.fault)) << c.what;
    }
}

TEST(PortRules, AWriteCycleWithARomSelectedIsOneFaultUntilItEnds) {
    PortRules rules;
    rules.rom_write(1, false);
    rules.rom_write(2, true);
    rules.rom_write(3, true);
    rules.rom_write(4, false);
    rules.rom_write(5, true);
    const std::string what = "R/W low while /ROML or /ROMH is low, which a C64 never does";
    EXPECT_EQ(found(rules), (std::vector<std::string>{"2: " + what, "5: " + what}));
}

}  // namespace
}  // namespace vboard
