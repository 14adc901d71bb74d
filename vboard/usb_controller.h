// The ATmega32U4's USB device controller, as the firmware sees it through its
// registers and as a host sees it on the bus: endpoint banks (double banks
// where configured), the flag semantics of UEINTX and UDINT, the general and
// endpoint interrupts, start of frame and the frame number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <simavr/sim_avr_types.h>
#include <simavr/sim_interrupts.h>

struct avr_t;

namespace vboard {

enum class Handshake { ack, nak, stall, none };

class UsbController {
public:
    explicit UsbController(avr_t* avr);
    UsbController(const UsbController&) = delete;
    UsbController& operator=(const UsbController&) = delete;

    // Back to the power-on state, as after a reset of the chip.
    void reset();
    // The device shows on the bus: controller enabled, clock running, not
    // detached.
    bool attached() const;
    uint8_t address() const { return (udaddr_ & 0x80) ? udaddr_ & 0x7F : 0; }
    uint16_t frame_number() const { return frame_; }

    // Bus events, as the host causes them.
    void bus_reset();
    void start_of_frame();
    // A millisecond in which the bus stayed idle (a suspending host).
    void idle_frame();
    // Power on the cable's VBUS line (there from the start).
    void set_vbus(bool present);
    // Transactions; the device answers only at its address. data1 is the
    // DATA PID of a bulk or interrupt packet: OUT, the one the host sent;
    // IN, the one the device sent. An IN whose handshake does not reach the
    // device (acked false) leaves its bank and PID to be sent again.
    Handshake setup(uint8_t address, const uint8_t packet[8]);
    Handshake out(uint8_t address, uint8_t endpoint, const uint8_t* data, size_t length, bool data1 = false);
    Handshake in(uint8_t address, uint8_t endpoint, std::vector<uint8_t>& data, bool* data1 = nullptr,
                 bool acked = true);

    // Whether an IN endpoint holds a bank the CPU has committed for the
    // host.
    bool in_waiting(uint8_t endpoint) const;
    // Whether the endpoint is halted (STALLRQ), for tests.
    bool stalled(uint8_t endpoint) const { return endpoint < 7 && eps_[endpoint].stall; }

    // The registers as the CPU reads and writes them (data-space addresses).
    uint8_t read(uint16_t addr);
    void write(uint16_t addr, uint8_t v);

private:
    struct Bank {
        std::vector<uint8_t> data;
        size_t pos = 0;
        bool busy = false;  // IN: queued for the host; OUT: holds a packet for the CPU
    };
    struct Endpoint {
        uint8_t uecfg0x = 0, uecfg1x = 0, ueienx = 0;
        uint8_t flags = 0;  // TXINI, STALLEDI, RXOUTI, RXSTPI, NAKOUTI, NAKINI
        bool enabled = false, allocated = false, stall = false;
        bool data1 = false;             // the PID of the next packet, either way
        uint8_t errors = 0;             // UESTA0X: OVERFI, UNDERFI
        size_t size = 8;
        int banks = 1;
        Bank bank[2];
        int cpu = 0;   // bank the CPU works on
        int host = 0;  // IN: next bank the host takes; OUT: next bank the host fills
        // Endpoint 0 keeps its SETUP/OUT data and its IN data apart.
        std::vector<uint8_t> ep0_in;
        bool ep0_in_ready = false;
        bool control() const { return (uecfg0x >> 6) == 0; }
        bool is_in() const { return uecfg0x & 1; }
    };

    static uint8_t read_reg(avr_t* avr, avr_io_addr_t addr, void* param);
    static void write_reg(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param);

    uint8_t ueintx(const Endpoint& ep) const;
    void write_ueintx(Endpoint& ep, uint8_t v);
    void allocate(Endpoint& ep);
    void reset_fifo(Endpoint& ep);
    void update_interrupts();
    static bool interrupting(const Endpoint& ep);
    void see_vbus();
    void disable();

    avr_t* avr_;
    avr_int_vector_t general_{}, endpoint_{};
    uint8_t uhwcon_ = 0, usbcon_ = 0x20, udcon_ = 0x01, udint_ = 0, udien_ = 0, udaddr_ = 0;
    uint8_t uenum_ = 0, uerst_ = 0, pllcsr_ = 0, usbint_ = 0;
    uint16_t frame_ = 0;
    bool vbus_ = true, vbus_seen_ = false;
    int idle_frames_ = 0;
    bool suspended_ = false;
    Endpoint eps_[7];
};

}  // namespace vboard
