// The virtual board: the firmware on a simulated ATmega32U4, the cartridge
// port with its counter and a cartridge (or an empty slot), and a USB host on
// the other end of the cable. Everything here runs in simulated time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartridge.h"
#include "cartridge_port.h"
#include "mcu.h"
#include "usb_controller.h"
#include "usb_host.h"

namespace vboard {

class Board {
public:
    explicit Board(const std::string& firmware_elf, std::unique_ptr<Cartridge> cartridge = nullptr,
                   RwWiring rw = RwWiring::pe6, PortTiming timing = {});

    Mcu& mcu() { return mcu_; }
    UsbController& usb() { return usb_; }
    UsbHost& host() { return host_; }
    CartridgePort& port() { return port_; }
    Cartridge* cartridge() { return cartridge_.get(); }

    uint64_t cycle() const { return mcu_.cycle(); }
    // Resets the chip (the bootloader's exit does): the firmware in flash
    // starts again and the host sees the device go and come back.
    void restart();
    // Runs until done() holds (checked every few hundred cycles) or
    // max_cycles have passed; gives done().
    bool run_until(const std::function<bool()>& done, uint64_t max_cycles);
    void run_ms(uint64_t ms) { mcu_.run(ms * CYCLES_PER_MS); }

    // Every level change of an output pin, every change of direction and
    // every read of a pin register, with its cycle, while logging: a change
    // with the cycle it shows on the pin (the end of its instruction), a read
    // with the cycle its instruction starts (it sees the pin as it was half a
    // cycle before).
    void log_pins(bool on) { logging_ = on; }
    std::vector<PinEdge>& pin_log() { return pin_log_; }
    struct DirectionChange {
        uint64_t cycle;
        char port;
        uint8_t ddr;
    };
    std::vector<DirectionChange>& direction_log() { return direction_log_; }
    struct PinRead {
        uint64_t cycle;
        char port;
    };
    std::vector<PinRead>& read_log() { return read_log_; }

    // Blocking conveniences on the host's side.
    ControlResult control(const Setup& setup, std::vector<uint8_t> out = {});
    bool wait_attached(uint64_t max_ms = 100);
    struct Enumeration {
        bool ok = false;
        std::vector<uint8_t> device, configuration;
        // The language list, then the strings the descriptors name.
        std::vector<std::vector<uint8_t>> strings;
    };
    // Bus reset, descriptors, address, configuration 1: what a computer
    // does when the board is plugged in.
    Enumeration enumerate(uint8_t address = 5);
    // Plugged in, enumerated, and past the monitor's start-up pause.
    bool plug_in();
    // The serial port opened (line coding, DTR and RTS on) or closed.
    bool open_port(uint32_t rate = 115200);
    bool close_port();
    bool set_control_lines(uint8_t lines);

    // Serial data as the computer sees it.
    void type(const std::string& text);
    // Runs until what the device sent ends with suffix; gives everything
    // received so far and takes it off the host's buffer. Empty on time-out.
    std::string read_until(const std::string& suffix, uint64_t max_ms = 2000);
    // Runs for ms and gives what came, taken off the buffer.
    std::string read_for(uint64_t ms);

private:
    Mcu mcu_;
    UsbController usb_;
    UsbHost host_;
    std::unique_ptr<Cartridge> cartridge_;
    CartridgePort port_;
    bool logging_ = false;
    std::vector<PinEdge> pin_log_;
    std::vector<DirectionChange> direction_log_;
    std::vector<PinRead> read_log_;
};

}  // namespace vboard
