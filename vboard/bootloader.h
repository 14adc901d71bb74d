// The board's bootloader as avrdude's avr109 programmer speaks to it: the
// AVR109 command set on a byte stream, reading and writing the flash of the
// simulated chip below the bootloader section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcu.h"
#include "usb_host.h"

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

// The bootloader as a host sees it on USB: a serial port of its own under the
// Pro Micro bootloader's VID/PID (1b4f:9205), whose bytes go to and come
// from the AVR109 bootloader above.
class BootloaderPort {
public:
    explicit BootloaderPort(Mcu& mcu) : bootloader_(mcu) {}
    static const std::vector<uint8_t>& device_descriptor();
    static const std::vector<uint8_t>& configuration_descriptor();
    // A control transfer, answered at once.
    ControlResult control(const Setup& setup, const std::vector<uint8_t>& out);
    // Bytes the host sent on the bulk OUT endpoint.
    void receive(const std::vector<uint8_t>& data);
    // What the bootloader has to send, for the host to take.
    std::vector<uint8_t>& to_host() { return to_host_; }
    bool exited() const { return bootloader_.exited(); }

private:
    Bootloader bootloader_;
    std::vector<uint8_t> to_host_;
    std::vector<uint8_t> line_coding_{0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 8N1
};

}  // namespace vboard
