// The ATmega32U4 of the board, simulated by simavr at 16 MHz and running a
// firmware ELF unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flash_layout.h"
#include "pins.h"

struct avr_t;
struct avr_irq_t;

namespace vboard {

constexpr uint64_t CPU_HZ = 16000000;
constexpr uint64_t CYCLES_PER_MS = CPU_HZ / 1000;
// Byte address of the board's bootloader in flash.
using ::BOOTLOADER_START;

using wiring::Pin;

// A change of an output pin. Its cycle is the one in which the change shows
// on the pin: the end of the instruction that wrote it, as on the real chip.
struct PinEdge {
    uint64_t cycle;
    Pin pin;
    uint8_t level;
};

class Mcu {
public:
    // Loads the ELF; throws std::runtime_error with a one-line reason.
    explicit Mcu(const std::string& elf_path);
    ~Mcu();
    Mcu(const Mcu&) = delete;
    Mcu& operator=(const Mcu&) = delete;

    avr_t* avr() const { return avr_; }
    uint64_t cycle() const;
    // A reset of the chip: registers, timers and interrupts to their
    // power-on state; flash stays as it is.
    void reset();
    // Runs for n cycles (or until the core stops). False when it stopped.
    bool run(uint64_t cycles);
    bool running() const;
    uint32_t pc() const;  // byte address of the next instruction

    // The stack's high-water mark since the last reset: the lowest RAM
    // address it wrote, and the bytes between the static data and that
    // address that it never touched.
    uint16_t stack_low_water() const;
    size_t stack_never_used() const { return stack_low_water() - static_end_; }

    // Output level the firmware drives on a pin (its PORT bit) and whether
    // the pin is an output.
    uint8_t port_bit(Pin pin) const;
    bool is_output(Pin pin) const;
    // Drives input pins from outside: bits in mask take their level from value.
    void drive(char port, uint8_t mask, uint8_t value);

    // Called on every level change the firmware makes on an output pin of
    // ports B to F, while the instruction that makes it runs.
    void on_pin_change(std::function<void(const PinEdge&)> callback) { pin_change_ = std::move(callback); }
    // Called on every read of a pin register (PINB to PINF), with the cycle
    // its instruction starts at, before the register is read: the firmware
    // sampling its inputs, whose levels the callback may still set (drive).
    void on_pin_read(std::function<void(uint64_t cycle, char port)> callback) { pin_read_ = std::move(callback); }
    // Called on every write of a direction register (DDRB to DDRF), with
    // the cycle the new direction shows (as for PinEdge).
    void on_direction_change(std::function<void(uint64_t cycle, char port, uint8_t ddr)> callback) {
        direction_change_ = std::move(callback);
    }

    // Flash contents as loaded (program memory bytes).
    std::vector<uint8_t> flash(size_t bytes) const;

private:
    struct Watch {
        Mcu* mcu;
        Pin pin;
    };
    static void pin_notify(avr_irq_t* irq, uint32_t value, void* param);
    static void direction_notify(avr_irq_t* irq, uint32_t value, void* param);
    // Stands in front of whatever reader simavr has for a pin register.
    struct PinReader {
        Mcu* mcu;
        char port;
        uint8_t (*read)(avr_t*, uint16_t, void*);
        void* param;
    };
    static uint8_t pin_read(avr_t* avr, uint16_t addr, void* param);
    uint64_t write_shows() const;
    void relax_level_interrupts();
    void paint_free_ram();
    static uint8_t port_index(char port) { return static_cast<uint8_t>(port - 'B'); }

    avr_t* avr_ = nullptr;
    uint16_t static_end_ = 0;  // first RAM address past .data and .bss
    std::function<void(const PinEdge&)> pin_change_;
    std::function<void(uint64_t, char, uint8_t)> direction_change_;
    std::function<void(uint64_t, char)> pin_read_;
    Watch watches_[5][8];  // ports B to F
    PinReader pin_readers_[5];
    uint8_t external_mask_[5] = {};
    uint8_t external_value_[5] = {};
};

}  // namespace vboard
