// Numbers from the USB 2.0 standard (chapter 9) and the CDC class that the
// firmware and the virtual board's USB host both speak. Plain constants:
// built by avr-g++ and by the host compiler alike.
#pragma once

#include <stdint.h>

namespace usb {

// bmRequestType: direction (bit 7), type (bits 5-6), recipient (bits 0-4).
constexpr uint8_t DEVICE_TO_HOST = 0x80;
constexpr uint8_t REQUEST_TYPE_MASK = 0x60;
constexpr uint8_t CLASS_REQUEST = 0x20;
constexpr uint8_t STANDARD_DEVICE_OUT = 0x00;
constexpr uint8_t STANDARD_DEVICE_IN = 0x80;
constexpr uint8_t STANDARD_INTERFACE_OUT = 0x01;
constexpr uint8_t STANDARD_INTERFACE_IN = 0x81;
constexpr uint8_t STANDARD_ENDPOINT_OUT = 0x02;
constexpr uint8_t STANDARD_ENDPOINT_IN = 0x82;
constexpr uint8_t CLASS_INTERFACE_OUT = 0x21;
constexpr uint8_t CLASS_INTERFACE_IN = 0xA1;

// Standard requests (bRequest).
constexpr uint8_t GET_STATUS = 0x00;
constexpr uint8_t CLEAR_FEATURE = 0x01;
constexpr uint8_t SET_FEATURE = 0x03;
constexpr uint8_t SET_ADDRESS = 0x05;
constexpr uint8_t GET_DESCRIPTOR = 0x06;
constexpr uint8_t GET_CONFIGURATION = 0x08;
constexpr uint8_t SET_CONFIGURATION = 0x09;
constexpr uint8_t GET_INTERFACE = 0x0A;
constexpr uint8_t SET_INTERFACE = 0x0B;

// Feature selector of SET_FEATURE and CLEAR_FEATURE for an endpoint.
constexpr uint16_t ENDPOINT_HALT = 0;

// Descriptor types: the high byte of GET_DESCRIPTOR's wValue.
constexpr uint8_t DEVICE_DESCRIPTOR = 0x01;
constexpr uint8_t CONFIGURATION_DESCRIPTOR = 0x02;
constexpr uint8_t STRING_DESCRIPTOR = 0x03;
constexpr uint8_t INTERFACE_DESCRIPTOR = 0x04;
constexpr uint8_t ENDPOINT_DESCRIPTOR = 0x05;
constexpr uint8_t CDC_INTERFACE_DESCRIPTOR = 0x24;  // CS_INTERFACE

constexpr uint16_t descriptor(uint8_t type, uint8_t index = 0) {
    return static_cast<uint16_t>(type << 8 | index);
}

// CDC abstract control model requests (bRequest of class requests).
constexpr uint8_t SET_LINE_CODING = 0x20;
constexpr uint8_t GET_LINE_CODING = 0x21;
constexpr uint8_t SET_CONTROL_LINE_STATE = 0x22;
// SET_CONTROL_LINE_STATE's wValue bits.
constexpr uint8_t DTR = 0x01;
constexpr uint8_t RTS = 0x02;

}  // namespace usb
