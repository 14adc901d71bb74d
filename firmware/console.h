// Console text output and number parsing: every character the monitor sends
// as text goes through console_put_char, which sends each line feed as
// carriage return and line feed.
#pragma once

#include <stdint.h>

typedef int8_t (*ConsoleSink)(uint8_t c);

// Where console output goes; null discards it.
extern ConsoleSink console_sink;

void console_put_char(uint8_t c);
// s points into program memory.
void console_put_flash_string(const char* s);
// radix < 0: signed conversion in radix -radix; width < 0: fill with "0" to -width.
void console_put_number(uint32_t value, int8_t radix, int8_t width);
// format points into program memory. Conversions: %c %s (RAM string)
// %S (program-memory string) %d %u %X %b, "l" for 32-bit numbers, "0" and a
// width for padding, %% for a percent sign.
void console_printf(const char* format, ...);

// Reads one number at *cursor: spaces, an optional minus sign, then decimal,
// 0x hexadecimal, 0b binary or 0-led octal digits up to a space or the end
// of the line. 1 on success; *cursor is left on the character that ended
// the scan and *result holds the value (on failure, what was accumulated).
uint8_t parse_number(const char** cursor, int32_t* result);
