// The cartridge port: line control, timed pulses, the sampling of a chip
// and the I/O area access, on the pins that pins.h names. D0-D7 are inputs
// with pull-ups, driven only during an I/O write; A0-A11 come from an
// external 12-bit counter; /ROML, /ROMH, /IO1 and /IO2 are outputs, high
// when released; /GAME and /EXROM are inputs with pull-ups; R/W is high (a
// read cycle) but around the strobe of an I/O write. What becomes of a
// chip's bytes is chip_output.h's.
#pragma once

#include <stdint.h>

// Pulse widths in delay units of 20 cycles, 1.25 us at 16 MHz (a pulse of n
// units is 20n + 7 cycles between its two edges). The help text calls them
// microseconds, which they are not; "tc" and "ti" set them.
extern uint8_t counter_pulse_units;
extern uint8_t io_pulse_units;

void port_init();
void set_roml(uint8_t level);
void set_romh(uint8_t level);
// A12's level until a chip dump or an I/O access sets it: what a select made
// with "sl" or "sh" shows a cartridge that latches A12 on it.
void set_a12_line(uint8_t level);
uint8_t read_game();
uint8_t read_exrom();

// Sample the chip that the selects enable, A12 and the counter from 0 up
// (monitor::CHIP_SIZE bytes). To the endpoint: straight into the data
// endpoint's banks, a packet at a time, while the host takes the one before
// (nowhere when the host takes nothing, the counter kept in step). In
// blocks: to put_block, a block at a time with the chip offset of its first.
void sample_chip_to_endpoint();
constexpr uint16_t CHIP_BLOCK_SIZE = 512;
typedef void (*ChipBlockSink)(const uint8_t* block, uint16_t chip_offset);
void sample_chip_blocks(ChipBlockSink put_block);

// Strobes /IO1 (bit 8 of address clear) or /IO2 at the address's low byte,
// driving value on the data bus when has_value is set.
void io_access(uint32_t address, uint8_t has_value, uint8_t value);
// The same read cycle as io_access without a value, with the data bus
// sampled late in the strobe, a settle time after /IO1 or /IO2 fell: what
// the cartridge drives there, or the pull-ups' $FF where nothing does.
uint8_t io_read(uint32_t address);

// What the port has done to the I/O area since power-up: each distinct
// access once, in the order first made (bit 8 of address picks /IO2, bit
// 15 marks a write of value), up to POWER_UP_RECORD_SIZE of them; full
// once one more did not fit.
constexpr uint8_t POWER_UP_RECORD_SIZE = 48;
constexpr uint16_t RECORD_WRITE = 0x8000;
struct IoRecordEntry {
    uint16_t address;
    uint8_t value;
};
struct PowerUpRecord {
    IoRecordEntry entries[POWER_UP_RECORD_SIZE];
    uint8_t count;
    uint8_t full;
    uint8_t lines_at_power_up;  // bit 0 /GAME, bit 1 /EXROM, 1 high
    // A line went low while no command ran, after the lines the last
    // command (or power-up) left: a cartridge plugged in with the power on.
    uint8_t plugged_in;
};
extern PowerUpRecord power_up_record;

// The lines' levels as power_up_record keeps them (bit 0 /GAME, bit 1 /EXROM).
uint8_t read_lines();
// Called once after port_init: the lines at power-up.
void lines_power_up();
// Called as a command starts and once it has ended; and from a timer
// tick, which watches the lines between commands.
void lines_command_started();
void lines_command_ended();
void lines_tick();
