// Constant data in program memory. The console code also builds for the
// build machine (unit tests), where program memory is plain memory.
#pragma once

#ifdef __AVR__
#include <avr/pgmspace.h>
#else
#include <cstdint>
#define PROGMEM
#define PSTR(s) (s)
#define pgm_read_byte(p) (*reinterpret_cast<const uint8_t*>(p))
#endif
