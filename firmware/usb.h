// The USB device: a CDC abstract-control-model serial function on the
// ATmega32U4's controller. Endpoint 0 control (16 bytes), 2 interrupt IN
// notifications (16), 3 bulk OUT data from the host (64, two banks), 4 bulk
// IN data to the host (64, two banks).
#pragma once

#include <stdint.h>

constexpr uint8_t EP0_SIZE = 16;
constexpr uint8_t VCOM_NOTIFY_EP = 2;
constexpr uint8_t VCOM_RX_EP = 3;
constexpr uint8_t VCOM_TX_EP = 4;

// The CDC line coding record as it travels on the wire.
struct LineCoding {
    uint8_t rate[4];  // dwDTERate, little-endian
    uint8_t stop_bits;
    uint8_t parity;
    uint8_t data_bits;
};

// Shared with the interrupt handlers.
extern volatile uint8_t active_configuration;
extern volatile uint8_t control_signals;  // bit 0 DTR, bit 1 RTS
extern volatile LineCoding host_line_coding;
extern volatile uint8_t tx_push_countdown;

void usbdev_attach();
uint8_t usbdev_configuration();
