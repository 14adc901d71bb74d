// The CDC class: the serial byte stream over the bulk endpoints (bytes from
// the host on endpoint 3, bytes to the host on endpoint 4, no buffer of its
// own beyond the endpoints' banks), the class requests and the control
// lines. Defines the USB core's (usb.h) request and configuration hooks;
// vcom_descriptors.cpp defines its descriptor and endpoint hooks.
#pragma once

#include <stdint.h>

#include "endpoint.h"
#include "usb.h"
#include "vcom_endpoints.h"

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
// For a writer that fills whole packets itself: true with interrupts off,
// the transmit endpoint selected and an empty bank (a partly filled one is
// sent first) for VCOM_PACKET_SIZE bytes written to UEDATX; then
// vcom_packet_end sends it and puts the interrupt state back from sreg.
// False, with interrupts as they were, when the host takes nothing.
bool vcom_packet_begin(uint8_t& sreg);
void vcom_packet_end(uint8_t sreg);
// The host's control lines (usb::DTR, usb::RTS); none while the device is
// not configured, as after a bus reset.
uint8_t vcom_signals();
