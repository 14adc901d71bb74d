// The serial byte stream over the bulk endpoints: bytes from the host on
// endpoint 3, bytes to the host on endpoint 4, no buffer of its own beyond
// the endpoints' banks.
#pragma once

#include <stdint.h>

#include "endpoint.h"
#include "usb.h"

constexpr uint8_t VCOM_PACKET_SIZE = 64;
// Frames a partly filled transmit bank waits before it goes out.
constexpr uint8_t VCOM_PUSH_FRAMES = 5;
// Frames a write waits for room before it gives up.
constexpr uint8_t VCOM_TX_WAIT_FRAMES = 25;

uint8_t vcom_rx_pending();
int16_t vcom_get_byte();
void vcom_drop_input();
// 0 when queued, -1 when not sent.
int8_t vcom_put_byte(uint8_t c);
int8_t vcom_put_block(const uint8_t* data, uint16_t length);
// Sends a partly filled transmit bank now.
void vcom_push();
// The host's control lines: bit 0 DTR, bit 1 RTS.
uint8_t vcom_signals();

// Written by the USB interrupt handlers; only vcom reads them.
namespace vcom_state {
extern volatile uint8_t control_signals;  // bit 0 DTR, bit 1 RTS
extern volatile uint8_t tx_push_countdown;
}  // namespace vcom_state

// Called by the USB core from its interrupt handlers. The two that run in
// the bus-event handler are inline: a call there would make it save every
// scratch register on each frame, and the longer handler shows in the
// cartridge port's pulse widths.
//
// A bus reset, the device's start or a new configuration: the host's lines
// drop and nothing waits to be pushed.
inline void vcom_reset() {
    vcom_state::control_signals = 0;
    vcom_state::tx_push_countdown = 0;
}
// Every start of frame while configured: pushes a partly filled transmit
// bank that has waited VCOM_PUSH_FRAMES frames.
inline void vcom_frame() {
    using vcom_state::tx_push_countdown;
    if (tx_push_countdown && --tx_push_countdown == 0) {
        endpoint::select(VCOM_TX_EP);
        endpoint::release_in_bank();
    }
}
// A request on endpoint 0 that the core does not handle itself (SETUP
// taken); false when it is none of the serial function's (the core stalls).
bool vcom_class_request(const UsbSetup& setup);
