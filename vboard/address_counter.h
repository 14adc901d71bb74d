// The board's address counter: a 12-bit ripple counter (74HC4040) whose
// outputs are A0-A11, counted by one pin and cleared by another.
#pragma once

#include <cstdint>
#include <optional>

#include "part_timing.h"

namespace vboard {

// The edge of its clock input on which the address counter counts: the
// 74HC4040's falling edge, or the rising edge of a counter of another kind.
enum class CounterEdge { falling, rising };

class AddressCounter {
public:
    AddressCounter(const PartTimes& parts, CounterEdge edge) : parts_(parts), edge_(edge) {}
    uint16_t value() const { return value_; }
    // Whether its clock input going to `level` counts.
    bool counts_on(bool level) const { return !level == (edge_ == CounterEdge::falling); }
    // When the outputs start to change and when the last stage that
    // toggles has settled.
    struct Ripple {
        Ps first, settled;
    };
    // One count at the counting edge `edge`: Q0 changes after it, and each
    // stage that toggles moves the next one a stage's delay later. Wraps
    // from 4095 to 0.
    Ripple count(Ps edge);
    // MR going high at `at` clears the outputs (asynchronously): when they
    // are clear; nothing when they were clear already.
    std::optional<Ps> reset(Ps at);

private:
    PartTimes parts_;
    CounterEdge edge_;
    uint16_t value_ = 0;
};

}  // namespace vboard
