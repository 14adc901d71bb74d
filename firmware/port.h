// The cartridge port: line control, timed pulses, the chip dump and the I/O
// area access, on the pins that wiring.h names. D0-D7 are inputs with
// pull-ups, driven only during an I/O write; A0-A11 come from an external
// 12-bit counter; /ROML, /ROMH, /IO1 and /IO2 are outputs, high when
// released; /GAME and /EXROM are inputs with pull-ups; R/W is
// high (a read cycle) but around the strobe of an I/O write.
#pragma once

#include <stdint.h>

// Pulse widths in delay units of 20 cycles, 1.25 us at 16 MHz (a pulse of n
// units is 20n + 7 cycles between its two edges). The help text calls them
// microseconds, which they are not; "tc" and "ti" set them.
extern uint8_t counter_pulse_units;
extern uint8_t io_pulse_units;
// Nonzero ("ma"): chips go out as a readable listing; 0 ("mb", the
// power-up value): as raw bytes.
extern uint8_t ascii_output;

void port_init();
void set_roml(uint8_t level);
void set_romh(uint8_t level);
uint8_t read_game();
uint8_t read_exrom();

void dump_selected_chip();
void dump_lower_chip();
void dump_upper_chip();
void dump_by_game_line();

// Strobes /IO1 (bit 8 of address clear) or /IO2 at the address's low byte,
// driving value on the data bus when has_value is set.
void io_access(uint32_t address, uint8_t has_value, uint8_t value);
