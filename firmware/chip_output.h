// What becomes of a dumped chip's bytes: the output mode, the hex listing,
// and the framing of the dump commands' replies. The sampling is port.h's.
#pragma once

#include <stdint.h>

// Nonzero ("ma"): chips go out as a readable listing; 0 ("mb", the
// power-up value): as raw bytes.
extern uint8_t ascii_output;

// The chip that the selects enable ("dc"); raw bytes end with a line end.
void dump_selected_chip();
// "dl", "dh": one ROM selected, then dumped.
void dump_lower_chip();
void dump_upper_chip();
// "ds": the size that /GAME shows (8 or 16 KiB) ahead of one chip or two.
void dump_by_game_line();
