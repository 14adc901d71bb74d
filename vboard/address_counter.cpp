/*
 * Counts or clears the 12-bit value and returns when its outputs change.
 */
#include "address_counter.h"

namespace vboard {

AddressCounter::Ripple AddressCounter::count(Ps edge) {
    uint16_t before = value_;
    value_ = static_cast<uint16_t>((value_ + 1) & 0x0FFF);
    // Going from 0x7F to 0x80 flips bits 0 to 7, so settled is seven stage delays after first.
    int last_stage = 31 - __builtin_clz(static_cast<unsigned>(before ^ value_));
    Ps first = edge + parts_.clock_to_q0 * NS;
    return {first, first + last_stage * parts_.stage * NS};
}

std::optional<Ps> AddressCounter::reset(Ps at) {
    if (value_ == 0) return std::nullopt;
    value_ = 0;
    return at + parts_.reset_to_q * NS;
}

}  // namespace vboard
