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

// Class codes (bDeviceClass, bInterfaceClass) and what they mean for CDC.
constexpr uint8_t CDC_CLASS = 0x02;          // communications (device and control interface)
constexpr uint8_t CDC_DATA_CLASS = 0x0A;     // the data interface
constexpr uint8_t CDC_ACM_SUBCLASS = 0x02;   // abstract control model
constexpr uint8_t CDC_AT_PROTOCOL = 0x01;    // "AT commands" (V.250)
// CDC functional descriptors (bDescriptorSubtype of CS_INTERFACE).
constexpr uint8_t CDC_HEADER = 0x00;
constexpr uint8_t CDC_CALL_MANAGEMENT = 0x01;
constexpr uint8_t CDC_ACM = 0x02;
constexpr uint8_t CDC_UNION = 0x06;
constexpr uint16_t CDC_VERSION = 0x0110;     // bcdCDC 1.10
constexpr uint16_t USB_VERSION = 0x0200;     // bcdUSB 2.0

// This device: the vendor and product it enumerates as (the udev rule and
// the host's board listing look for them), and its release.
constexpr uint16_t BOARD_VENDOR_ID = 0x03EB;
constexpr uint16_t BOARD_PRODUCT_ID = 0x2FF5;
constexpr uint16_t BOARD_RELEASE = 0x0100;

// bEndpointAddress: the direction bit; bmAttributes: the transfer type.
constexpr uint8_t ENDPOINT_IN = 0x80;
constexpr uint8_t CONTROL_TRANSFER = 0x00;
constexpr uint8_t BULK_TRANSFER = 0x02;
constexpr uint8_t INTERRUPT_TRANSFER = 0x03;
// Configuration bmAttributes: bit 7 always set, bit 6 self-powered.
constexpr uint8_t CONFIGURATION_ATTRIBUTES = 0x80;
constexpr uint8_t SELF_POWERED = 0x40;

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
