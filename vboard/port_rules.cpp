#include "port_rules.h"

#include <utility>

namespace vboard {

namespace {

// A 74LS273's set-up and hold around its clock's rising edge.
constexpr Ps LATCH_SET_UP = 20 * NS, LATCH_HOLD = 5 * NS;

}  // namespace

void PortRules::address_changed(uint64_t cycle, Ps from, Ps settled) {
    held(cycle, from, "the address");
    address_changed_ = settled;
}

void PortRules::data_changed(uint64_t cycle, Ps at) {
    held(cycle, at, "the data");
    data_changed_ = at;
}

void PortRules::rw_changed(uint64_t cycle, Ps at) {
    held(cycle, at, "R/W");
    rw_changed_ = at;
}

void PortRules::strobe_ended(uint64_t cycle, Ps edge, bool data_driven) {
    auto set_up = [&](Ps changed, const char* what) {
        if (edge - changed < LATCH_SET_UP)
            fault(cycle, std::string(what) + " changed " + std::to_string((edge - changed) / NS) +
                             " ns before the end of an /IO strobe; a latch needs 20");
    };
    set_up(address_changed_, "the address");
    set_up(rw_changed_, "R/W");
    if (data_driven) set_up(data_changed_, "the data");
    hold_until_ = edge + LATCH_HOLD;
}

void PortRules::rom_write(uint64_t cycle, bool now) {
    if (now && !rom_write_) fault(cycle, "R/W low while /ROML or /ROMH is low, which a C64 never does");
    rom_write_ = now;
}

// A change of what the last strobe's end latched.
void PortRules::held(uint64_t cycle, Ps at, const char* what) {
    if (at < hold_until_)
        fault(cycle, std::string(what) + " changed " + std::to_string((at - (hold_until_ - LATCH_HOLD)) / NS) +
                         " ns after the end of an /IO strobe; a latch needs it held 5");
}

void PortRules::fault(uint64_t cycle, std::string what) { faults_.push_back({cycle, std::move(what)}); }

}  // namespace vboard
