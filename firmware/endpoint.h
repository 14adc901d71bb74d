// The ATmega32U4's endpoint registers, one operation each. Every operation
// but select() works on the endpoint that select() chose last.
#pragma once

#include <avr/io.h>
#include <stdint.h>

namespace endpoint {

inline void select(uint8_t number) { UENUM = number; }

// UEINTX flags are cleared by writing 0 to them and 1 to the others.
inline bool setup_received() { return UEINTX & _BV(RXSTPI); }
inline bool out_received() { return UEINTX & _BV(RXOUTI); }
// Read-write allowed: the current bank has data to read (OUT) or room to
// write (IN).
inline bool rw_allowed() { return UEINTX & _BV(RWAL); }
// An OUT bank came that holds nothing to read: a zero-length packet.
inline bool empty_out_received() {
    return (UEINTX & (_BV(RXOUTI) | _BV(RWAL))) == _BV(RXOUTI);
}
// Takes the SETUP packet, and with it any stale IN and OUT flags.
inline void clear_setup() {
    UEINTX = static_cast<uint8_t>(~(_BV(RXSTPI) | _BV(RXOUTI) | _BV(TXINI)));
}
// Control endpoint: the bank written goes out.
inline void send_in() { UEINTX = static_cast<uint8_t>(~_BV(TXINI)); }
// Control endpoint: the OUT data was read.
inline void clear_out() { UEINTX = static_cast<uint8_t>(~_BV(RXOUTI)); }
// Bulk IN: the bank goes to the host (also when partly filled).
inline void release_in_bank() {
    UEINTX = static_cast<uint8_t>(~(_BV(FIFOCON) | _BV(NAKINI) | _BV(RXOUTI) | _BV(TXINI)));
}
// Bulk OUT: the bank read goes back to the controller.
inline void release_out_bank() {
    UEINTX = static_cast<uint8_t>(~(_BV(FIFOCON) | _BV(NAKOUTI) | _BV(RXOUTI)));
}

inline void stall() { UECONX = _BV(STALLRQ) | _BV(EPEN); }
// Also resets the data toggle, as clearing a halt must.
inline void unstall() { UECONX = _BV(STALLRQC) | _BV(RSTDT) | _BV(EPEN); }
inline bool stalled() { return UECONX & _BV(STALLRQ); }

inline uint8_t byte_count() { return UEBCLX; }
inline uint8_t read() { return UEDATX; }
inline void write(uint8_t b) { UEDATX = b; }

}  // namespace endpoint
