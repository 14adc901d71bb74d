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

// What the request handlers take from a SETUP packet (its length matters
// to GET_DESCRIPTOR only, which reads it where the packet is taken apart).
struct UsbSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
};

void usbdev_attach();
// 0 until the host has chosen a configuration.
uint8_t usbdev_configuration();

// For a class request's handler, on endpoint 0 with the SETUP taken: wait
// until the IN bank may be written, or the OUT data has come. 0 when the
// host moved on or gave no answer in time.
uint8_t usbdev_wait_in_free();
uint8_t usbdev_wait_out();
