#include "vcom.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "usb.h"

namespace {

constexpr uint8_t RX_BANK_DONE = 0x6B;  // clears RXOUTI, NAKOUTI, FIFOCON
constexpr uint8_t TX_BANK_READY = 0x3A; // clears TXINI, NAKINI, FIFOCON

uint8_t tx_wait_expired;

// Endpoint registers are touched only with interrupts off and the endpoint
// selected anew: the USB handlers move UENUM and do not put it back.
class Guard {
public:
    explicit Guard(uint8_t endpoint) : sreg_(SREG) {
        cli();
        UENUM = endpoint;
    }
    ~Guard() { SREG = sreg_; }
    uint8_t saved() const { return sreg_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    uint8_t sreg_;
};

inline bool rwal() { return UEINTX & _BV(RWAL); }

// With interrupts off and endpoint 4 selected: true when a write may go on.
// After a write that timed out, fails at once until the host frees a bank.
bool earlier_timeout_passed() {
    if (!tx_wait_expired) return true;
    if (!rwal()) return false;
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
        if (rwal()) return true;
        SREG = sreg;
        if (UDFNUML == deadline) {
            tx_wait_expired = 1;
            return false;
        }
        if (!active_configuration) return false;
        cli();
        UENUM = VCOM_TX_EP;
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
    if (!active_configuration) return 0;
    uint8_t count = UEBCLX;
    if (count == 0 && (UEINTX & (_BV(RXOUTI) | _BV(RWAL))) == _BV(RXOUTI)) UEINTX = RX_BANK_DONE;
    return count;
}

int16_t vcom_get_byte() {
    Guard guard(VCOM_RX_EP);
    if (!active_configuration) return -1;
    while (!rwal()) {
        if (!(UEINTX & _BV(RXOUTI))) return -1;
        UEINTX = RX_BANK_DONE;  // an empty packet
    }
    uint8_t c = UEDATX;
    if (!rwal()) UEINTX = RX_BANK_DONE;
    return c;
}

void vcom_drop_input() {
    if (!active_configuration) return;
    Guard guard(VCOM_RX_EP);
    for (uint8_t banks = 0; banks < 2 && rwal(); ++banks) UEINTX = RX_BANK_DONE;
}

int8_t vcom_put_byte(uint8_t c) {
    if (!active_configuration) return -1;
    Guard guard(VCOM_TX_EP);
    if (!earlier_timeout_passed() || !wait_for_room(guard.saved())) return -1;
    UEDATX = c;
    if (!rwal()) UEINTX = TX_BANK_READY;
    tx_push_countdown = VCOM_PUSH_FRAMES;
    return 0;
}

int8_t vcom_try_put_byte(uint8_t c) {
    if (!active_configuration) return -1;
    Guard guard(VCOM_TX_EP);
    if (!rwal()) return -1;
    UEDATX = c;
    if (!rwal()) UEINTX = TX_BANK_READY;
    tx_push_countdown = VCOM_PUSH_FRAMES;
    return 0;
}

int8_t vcom_put_block(const uint8_t* data, uint16_t length) {
    if (!active_configuration) return -1;
    {
        Guard guard(VCOM_TX_EP);
        if (!earlier_timeout_passed()) return -1;
    }
    while (length != 0) {
        Guard guard(VCOM_TX_EP);
        if (!wait_for_room(guard.saved())) return -1;
        uint8_t n = static_cast<uint8_t>(VCOM_PACKET_SIZE - UEBCLX);
        if (length < n) n = static_cast<uint8_t>(length);
        length = static_cast<uint16_t>(length - n);
        data = copy_to_fifo(data, n);
        if (!rwal()) UEINTX = TX_BANK_READY;
        tx_push_countdown = VCOM_PUSH_FRAMES;
    }
    return 0;
}

void vcom_push() {
    Guard guard(VCOM_TX_EP);
    if (tx_push_countdown) {
        UEINTX = TX_BANK_READY;
        tx_push_countdown = 0;
    }
}

uint8_t vcom_signals() { return control_signals; }

uint32_t vcom_rate() {
    // Whole: the endpoint handler, which writes the rate, is kept out.
    uint8_t sreg = SREG;
    cli();
    uint32_t rate = static_cast<uint32_t>(host_line_coding.rate[0]) |
                    static_cast<uint32_t>(host_line_coding.rate[1]) << 8 |
                    static_cast<uint32_t>(host_line_coding.rate[2]) << 16 |
                    static_cast<uint32_t>(host_line_coding.rate[3]) << 24;
    SREG = sreg;
    return rate;
}

uint8_t vcom_stop_bits() { return host_line_coding.stop_bits; }
uint8_t vcom_parity() { return host_line_coding.parity; }
uint8_t vcom_data_bits() { return host_line_coding.data_bits; }
