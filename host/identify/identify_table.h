// What identification's algorithm (identify.cpp) and its table of types
// (identify_types.cpp) share besides identify.h: each probe's strobe, the
// words for what a probe changes, and the states an earlier run may leave a
// cartridge in.
#pragma once

#include <cstdint>
#include <vector>

#include "identify.h"

namespace brindle {

// Shows::changed: YES where the chip shows another bank (whose bytes may
// be those of the bank before), MUST where it stops answering or shows
// something else whatever the ROM holds.
constexpr uint8_t NO = 0, YES = 1, EITHER = 2, MUST = 3;
constexpr int READ = -1;

// What each probe does, in the order of the Probe enum: a strobe, and what
// is looked at after it: the lines always, /ROML (or /ROMH) against its
// power-up bytes when look.
struct ProbeStrobe {
    Probe probe;
    IoOp op;
    bool look;
    bool romh = false;  // the look is at /ROMH, not /ROML
};

// One for each Probe, in the enum's order (the build checks it).
extern const ProbeStrobe PROBES[PROBE_COUNT];

// Cartridges in a state an earlier run may have left them in, which no
// probe can move: their register locked (or hidden) in whatever bank and
// mode the run left. They read as a cartridge without registers does.
struct LookAlike {
    uint8_t lines;  // the lines they may be left showing
    const char* what;
    Hazard made_by;  // the access that leaves it so
};
const std::vector<LookAlike>& look_alike_states();

}  // namespace brindle
