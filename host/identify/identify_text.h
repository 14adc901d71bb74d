// The words of identification's evidence and doubts that more than one
// step uses.
#pragma once

#include <cstdint>
#include <string>

#include "identify.h"

namespace brindle {

// A strobe: "write $01 to $DE00", "read $DF00".
std::string op_text(const IoOp& op);
// A LineState, with the levels of /GAME and /EXROM.
const char* lines_text(uint8_t lines);
// A ChipShow: what a select shows at power-up.
const char* show_text(uint8_t show);

// The doubt a comparison that a bad contact left undecided leaves.
extern const char UNDECIDED_TEXT[];

}  // namespace brindle
