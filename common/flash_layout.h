// The ATmega32U4's flash on the board: the monitor from address 0 up, the
// board's bootloader from BOOTLOADER_START to the end. Built by avr-g++ and
// by the host compiler alike (the virtual board parks its core there).
#pragma once

#include <stdint.h>

// Byte address of the bootloader; the monitor must end below it.
constexpr uint32_t BOOTLOADER_START = 0x7000;
