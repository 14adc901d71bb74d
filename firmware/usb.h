// The USB device core: the ATmega32U4's controller, the standard requests,
// the endpoint setup and the frame push, with endpoint 0 (control, 16
// bytes). It knows no class: the class side (vcom, vcom_descriptors)
// defines the hooks declared at the end, as LUFA's descriptor callback and
// event hooks, and hands the core its descriptors and its endpoints through
// them; the core calls nothing else of it.
#pragma once

#include <avr/io.h>
#include <stdint.h>

#include "flash.h"
#include "usb_protocol.h"

constexpr uint8_t EP0_SIZE = 16;
// The endpoints a class may use besides endpoint 0: 1 to USB_CLASS_ENDPOINTS.
constexpr uint8_t USB_CLASS_ENDPOINTS = 4;

// What the request handlers take from a SETUP packet (its length matters
// to GET_DESCRIPTOR only, which reads it where the packet is taken apart).
struct UsbSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
};

// The standard descriptors as they travel on the wire (little-endian, like
// the AVR), for the class side to build its own from.
struct __attribute__((packed)) DeviceDescriptor {
    uint8_t bLength, bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
    uint16_t idVendor, idProduct, bcdDevice;
    uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
struct __attribute__((packed)) ConfigurationDescriptor {
    uint8_t bLength, bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces, bConfigurationValue, iConfiguration, bmAttributes, bMaxPower;
};
struct __attribute__((packed)) InterfaceDescriptor {
    uint8_t bLength, bDescriptorType;
    uint8_t bInterfaceNumber, bAlternateSetting, bNumEndpoints;
    uint8_t bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct __attribute__((packed)) EndpointDescriptor {
    uint8_t bLength, bDescriptorType;
    uint8_t bEndpointAddress, bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
};

// UECFG0X and UECFG1X of an endpoint: its type and direction; its size,
// banks and memory.
constexpr uint8_t endpoint_config0(uint8_t type, bool in) { return static_cast<uint8_t>(type << EPTYPE0 | in << EPDIR); }
constexpr uint8_t endpoint_config1(uint16_t size, uint8_t banks) {
    return static_cast<uint8_t>((size <= 8 ? 0 : size <= 16 ? 1 : size <= 32 ? 2 : 3) << EPSIZE0 | (banks - 1) << EPBK0 |
                                _BV(ALLOC));
}
// The same from an endpoint descriptor. Bulk endpoints take two banks, so
// that one fills while the other travels.
constexpr uint8_t endpoint_config0(const EndpointDescriptor& e) {
    return endpoint_config0(e.bmAttributes, e.bEndpointAddress & usb::ENDPOINT_IN);
}
constexpr uint8_t endpoint_config1(const EndpointDescriptor& e) {
    return endpoint_config1(e.wMaxPacketSize, e.bmAttributes == usb::BULK_TRANSFER ? 2 : 1);
}

// The class's endpoints as the core takes them: first the bulk IN endpoint
// that the frame push sends; then, set up when the host chooses a
// configuration, for endpoints 1 to USB_CLASS_ENDPOINTS in order, UECONX,
// then UECFG0X and UECFG1X when UECONX enables it (a disabled endpoint has
// the one byte). USB_ENDPOINT_ROW and USB_UNUSED_ENDPOINT write the rows.
#define USB_ENDPOINT_ROW(descriptor) _BV(EPEN), endpoint_config0(descriptor), endpoint_config1(descriptor)
#define USB_UNUSED_ENDPOINT 0x00

void usbdev_attach();
// 0 until the host has chosen a configuration.
uint8_t usbdev_configuration();

// For a class request's handler, on endpoint 0 with the SETUP taken: wait
// until the IN bank may be written, or the OUT data has come. 0 when the
// host moved on or gave no answer in time.
uint8_t usbdev_wait_in_free();
uint8_t usbdev_wait_out();

// The frame push: a partly filled bank of the class's bulk IN endpoint goes
// out by itself once this many starts of frame have passed without another
// usbdev_push_after. Counted down by the bus-event handler; a bus reset or
// a new configuration cancels it.
namespace usbdev_state {
extern volatile uint8_t push_countdown;
}  // namespace usbdev_state
inline void usbdev_push_after(uint8_t frames) { usbdev_state::push_countdown = frames; }
inline bool usbdev_push_pending() { return usbdev_state::push_countdown != 0; }
inline void usbdev_push_cancel() { usbdev_state::push_countdown = 0; }

// Hooks the class side defines, called by the core.
//
// The descriptor GET_DESCRIPTOR asks for by its wValue and wIndex (LUFA's
// GetDescriptor callback): its bytes in flash and its length; length 0 when
// the device has none such (the core stalls).
struct UsbDescriptor {
    const uint8_t* data;
    uint8_t length;
};
UsbDescriptor usb_descriptor(uint16_t value, uint16_t index);
// The class's endpoints, in flash: the push endpoint and the rows above.
extern const uint8_t usb_endpoint_setup[] PROGMEM;
// The device's start or a new configuration (LUFA's ConfigurationChanged):
// the class drops what it knew of the host.
void usb_configuration_changed();
// A request on endpoint 0 that the core does not handle itself (SETUP
// taken); false when it is none of the class's (the core stalls).
bool usb_class_request(const UsbSetup& setup);
