// The USB device core: the ATmega32U4's controller, the device's
// descriptors, the standard requests and the frame push, with endpoint 0
// (control, 16 bytes). The class (vcom) owns its endpoints
// (vcom_endpoints.h), which the core's configuration descriptor, endpoint
// setup and frame push take from there, and defines the hooks declared at
// the end, as LUFA's event hooks; the core calls nothing else of it.
#pragma once

#include <stdint.h>

constexpr uint8_t EP0_SIZE = 16;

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

// The frame push: a partly filled bank of the bulk IN endpoint goes out by
// itself once this many starts of frame have passed without another
// usbdev_push_after. Counted down by the bus-event handler; a bus reset or
// a new configuration cancels it.
namespace usbdev_state {
extern volatile uint8_t push_countdown;
}  // namespace usbdev_state
inline void usbdev_push_after(uint8_t frames) { usbdev_state::push_countdown = frames; }
inline bool usbdev_push_pending() { return usbdev_state::push_countdown != 0; }
inline void usbdev_push_cancel() { usbdev_state::push_countdown = 0; }

// Hooks the class defines, called by the core.
//
// The device's start or a new configuration (LUFA's ConfigurationChanged):
// the class drops what it knew of the host.
void usb_configuration_changed();
// A request on endpoint 0 that the core does not handle itself (SETUP
// taken); false when it is none of the class's (the core stalls).
bool usb_class_request(const UsbSetup& setup);
