#include "vcom.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "endpoint.h"
#include "usb.h"
#include "usb_protocol.h"

namespace {

// Written by the endpoint interrupt handler: bit 0 DTR, bit 1 RTS.
volatile uint8_t control_signals;

// The CDC line coding record as it travels on the wire. Kept for the host
// to read back; the data path ignores it.
struct LineCoding {
    uint8_t rate[4];  // dwDTERate, little-endian
    uint8_t stop_bits;
    uint8_t parity;
    uint8_t data_bits;
};

// Written by the endpoint interrupt handler.
volatile LineCoding host_line_coding = {{0x00, 0xE1, 0x00, 0x00}, 0, 0, 8};  // 57600 8N1

uint8_t tx_wait_expired;

// Endpoint registers are touched only with interrupts off and the endpoint
// selected anew: the USB handlers move UENUM and do not put it back.
class Guard {
public:
    explicit Guard(uint8_t number) : sreg_(SREG) {
        cli();
        endpoint::select(number);
    }
    ~Guard() { SREG = sreg_; }
    uint8_t saved() const { return sreg_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    uint8_t sreg_;
};

// With interrupts off and endpoint 4 selected: true when a write may go on.
// After a write that timed out, fails at once until the host frees a bank.
bool earlier_timeout_passed() {
    if (!tx_wait_expired) return true;
    if (!endpoint::rw_allowed()) return false;
    tx_wait_expired = 0;
    return true;
}

// With interrupts off and endpoint 4 selected: waits up to
// VCOM_TX_WAIT_FRAMES frames for room in the current bank, putting the
// interrupt state back to sreg meanwhile. True with interrupts off and
// endpoint 4 selected; false when it gave up.
bool wait_for_room(uint8_t sreg) {
    uint8_t deadline = static_cast<uint8_t>(UDFNUML + VCOM_TX_WAIT_FRAMES);
    for (;;) {
        if (endpoint::rw_allowed()) return true;
        SREG = sreg;
        if (UDFNUML == deadline) {
            tx_wait_expired = 1;
            return false;
        }
        if (!usbdev_configuration()) return false;
        cli();
        endpoint::select(VCOM_TX_EP);
    }
}

// Copies n bytes (at most 64) to the endpoint FIFO by entering an unrolled
// run of 64 moves where exactly n remain. Gives the advanced pointer.
inline const uint8_t* copy_to_fifo(const uint8_t* p, uint8_t n) {
    uint8_t offset;
    asm volatile("mov %[o], %[n]\n\t"
                 "lsl %[o]\n\t"
                 "add %[o], %[n]\n\t"  // 3 words per move
                 "ldi r30, pm_lo8(1f)\n\t"
                 "ldi r31, pm_hi8(1f)\n\t"
                 "sub r30, %[o]\n\t"
                 "sbc r31, __zero_reg__\n\t"
                 "ijmp\n\t"
                 ".rept 64\n\t"
                 "ld __tmp_reg__, X+\n\t"
                 "sts %[fifo], __tmp_reg__\n\t"
                 ".endr\n"
                 "1:"
                 : [o] "=&r"(offset), "+x"(p)
                 : [n] "r"(n), [fifo] "n"(_SFR_MEM_ADDR(UEDATX))
                 : "r30", "r31", "memory");
    return p;
}

}  // namespace

uint8_t vcom_rx_pending() {
    Guard guard(VCOM_RX_EP);
    if (!usbdev_configuration()) return 0;
    uint8_t count = endpoint::byte_count();
    if (count == 0 && endpoint::empty_out_received()) endpoint::release_out_bank();
    return count;
}

int16_t vcom_get_byte() {
    Guard guard(VCOM_RX_EP);
    if (!usbdev_configuration()) return -1;
    while (!endpoint::rw_allowed()) {
        if (!endpoint::out_received()) return -1;
        endpoint::release_out_bank();  // an empty packet
    }
    uint8_t c = endpoint::read();
    if (!endpoint::rw_allowed()) endpoint::release_out_bank();
    return c;
}

void vcom_drop_input() {
    if (!usbdev_configuration()) return;
    Guard guard(VCOM_RX_EP);
    for (uint8_t banks = 0; banks < 2 && endpoint::rw_allowed(); ++banks)
        endpoint::release_out_bank();
}

int8_t vcom_put_byte(uint8_t c) {
    if (!usbdev_configuration()) return -1;
    Guard guard(VCOM_TX_EP);
    if (!earlier_timeout_passed() || !wait_for_room(guard.saved())) return -1;
    endpoint::write(c);
    if (!endpoint::rw_allowed()) endpoint::release_in_bank();
    usbdev_push_after(VCOM_PUSH_FRAMES);
    return 0;
}

int8_t vcom_put_block(const uint8_t* data, uint16_t length) {
    if (!usbdev_configuration()) return -1;
    {
        Guard guard(VCOM_TX_EP);
        if (!earlier_timeout_passed()) return -1;
    }
    while (length != 0) {
        Guard guard(VCOM_TX_EP);
        if (!wait_for_room(guard.saved())) return -1;
        uint8_t n = static_cast<uint8_t>(VCOM_PACKET_SIZE - endpoint::byte_count());
        if (length < n) n = static_cast<uint8_t>(length);
        length = static_cast<uint16_t>(length - n);
        data = copy_to_fifo(data, n);
        if (!endpoint::rw_allowed()) endpoint::release_in_bank();
        usbdev_push_after(VCOM_PUSH_FRAMES);
    }
    return 0;
}

void vcom_push() {
    Guard guard(VCOM_TX_EP);
    if (usbdev_push_pending()) {
        endpoint::release_in_bank();
        usbdev_push_cancel();
    }
}

bool vcom_packet_begin(uint8_t& sreg) {
    sreg = SREG;
    if (!usbdev_configuration()) return false;
    cli();
    endpoint::select(VCOM_TX_EP);
    bool room = earlier_timeout_passed() && wait_for_room(sreg);
    if (room && endpoint::byte_count() != 0) {
        endpoint::release_in_bank();
        usbdev_push_cancel();
        room = wait_for_room(sreg);
    }
    if (!room) SREG = sreg;
    return room;
}

void vcom_packet_end(uint8_t sreg) {
    endpoint::release_in_bank();
    SREG = sreg;
}

uint8_t vcom_signals() { return usbdev_configuration() ? control_signals : 0; }

void usb_configuration_changed() { control_signals = 0; }

bool usb_class_request(const UsbSetup& setup) {
    using namespace usb;
    volatile uint8_t* coding = reinterpret_cast<volatile uint8_t*>(&host_line_coding);
    if (setup.request == GET_LINE_CODING && setup.request_type == CLASS_INTERFACE_IN) {
        if (!usbdev_wait_in_free()) return true;
        for (uint8_t i = 0; i < sizeof host_line_coding; ++i) endpoint::write(coding[i]);
        endpoint::send_in();
    } else if (setup.request == SET_LINE_CODING && setup.request_type == CLASS_INTERFACE_OUT) {
        if (!usbdev_wait_out()) return true;
        for (uint8_t i = 0; i < sizeof host_line_coding; ++i) coding[i] = endpoint::read();
        endpoint::clear_out();
        endpoint::send_in();
    } else if (setup.request == SET_CONTROL_LINE_STATE &&
               setup.request_type == CLASS_INTERFACE_OUT) {
        control_signals = static_cast<uint8_t>(setup.value);
        if (!usbdev_wait_in_free()) return true;
        endpoint::send_in();
    } else {
        return false;
    }
    return true;
}
