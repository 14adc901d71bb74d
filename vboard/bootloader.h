// The board's bootloader as avrdude's avr109 programmer speaks to it: the
// AVR109 command set on a byte stream, reading and writing the flash of the
// simulated chip below the bootloader section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcu.h"

namespace vboard {

class Bootloader {
public:
    explicit Bootloader(Mcu& mcu) : mcu_(mcu) {}
    // Takes one byte from the programmer; gives the reply, if any.
    std::string receive(uint8_t byte);
    // The programmer said 'E': the board is to restart into its firmware.
    bool exited() const { return exited_; }

private:
    size_t argument_bytes(uint8_t command) const;
    std::string run(uint8_t command, const std::vector<uint8_t>& args);

    Mcu& mcu_;
    std::vector<uint8_t> pending_;  // a command and the arguments that have come so far
    uint32_t address_ = 0;          // word address for flash
    bool exited_ = false;
};

}  // namespace vboard
