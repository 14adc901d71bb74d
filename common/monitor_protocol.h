// What the monitor and the programs that talk to it agree on over the serial
// line: the chip size, the prompt, the replies and the command names. Plain
// constants, built by avr-g++ and by the host compiler alike; the texts are
// macros as well, so that the firmware can join them to its line ends in
// flash.
#pragma once

#include <stddef.h>

#define MONITOR_PROMPT "> "
#define MONITOR_OK "OK"
#define MONITOR_KO "KO"
// The power-up record's words: its first line, "power-up-lines GE
// plugged-in P" (levels and flag as 0 or 1), and its last when it is full.
#define MONITOR_RECORD_LINES "power-up-lines"
#define MONITOR_RECORD_PLUGGED "plugged-in"
#define MONITOR_RECORD_FULL "full"

namespace monitor {

// The bytes of one chip, as a chip command sends them in binary output.
constexpr size_t CHIP_SIZE = 8192;

// The commands: one or two letters, then the arguments.
constexpr char DUMP_CHIP[] = "dc";      // the chip that /ROML, /ROMH and /IO select
constexpr char DUMP_SIZED[] = "ds";     // by /GAME and /EXROM, after a size header
constexpr char DUMP_LOWER[] = "dl";
constexpr char DUMP_UPPER[] = "dh";
constexpr char READ_GAME[] = "rg";      // "0" or "1"
constexpr char READ_EXROM[] = "re";
constexpr char SET_ROML[] = "sl";
constexpr char SET_ROMH[] = "sh";
constexpr char SET_A12[] = "sa";        // held until a dump or I/O access sets it
constexpr char IO_ACCESS[] = "io";
constexpr char IO_READ[] = "ir";          // the byte read during the strobe, as hex
constexpr char POWER_UP_RECORD[] = "pr";  // the I/O accesses since power-up
constexpr char COUNTER_PULSE[] = "tc";
constexpr char IO_PULSE[] = "ti";
constexpr char ASCII_OUTPUT[] = "ma";   // chips as a hex listing
constexpr char BINARY_OUTPUT[] = "mb";  // chips as raw bytes
constexpr char VERSION[] = "v";
constexpr char JUMP_TO_BOOTLOADER[] = "j";
constexpr char HELP[] = "?";

}  // namespace monitor
