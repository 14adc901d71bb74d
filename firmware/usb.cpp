/*
 * Runs the ATmega32U4's USB device controller: it attaches to the bus, answers endpoint 0's
 * standard requests and passes every other request to usb_class_request. Two interrupts share the
 * work. The general one sets endpoint 0 up again after each bus reset and counts push_countdown
 * down on each start of frame. The communication one takes each SETUP packet apart and answers it.
 * Control transfer steps wait through wait_ep0, and endpoints 1 to USB_CLASS_ENDPOINTS are set up
 * only when SET_CONFIGURATION arrives.
 */
#include "usb.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "endpoint.h"
#include "flash.h"
#include "usb_protocol.h"

using namespace usb;

namespace usbdev_state {
// Frames left before the push endpoint's bank is released, 0 when no push is pending; it is
// written by usb.h's inline helpers and counted down in USB_GEN_vect, hence volatile.
volatile uint8_t push_countdown;
}  // namespace usbdev_state

using usbdev_state::push_countdown;

namespace {

// Written in both interrupts and by usbdev_attach; while it is 0, the frame push does not count.
volatile uint8_t active_configuration;

// Frames a control transfer step waits for the host before it is dropped.
constexpr uint8_t CONTROL_WAIT_FRAMES = 100;

// Spins on endpoint 0 until one of `flags` is set in UEINTX and gives the
// flags seen; gives 0 when the host has moved on instead (a bus reset, a
// new SETUP) or has not answered within CONTROL_WAIT_FRAMES frames.
uint8_t wait_ep0(uint8_t flags) {
    // UDFNUML is the frame number's low byte, which changes at each start of frame, so 100 changes
    // are about 100 ms at full speed.
    uint8_t frame = UDFNUML;
    uint8_t frames = 0;
    for (;;) {
        uint8_t seen = UEINTX;
        if (seen & flags) return seen & flags;
        if ((seen & _BV(RXSTPI)) || (UDINT & _BV(EORSTI))) return 0;
        if (UDFNUML != frame) {
            frame = UDFNUML;
            if (++frames == CONTROL_WAIT_FRAMES) return 0;
        }
    }
}

void send_descriptor(uint16_t value, uint16_t index, uint16_t length) {
    UsbDescriptor found = usb_descriptor(value, index);
    const uint8_t* source = found.data;
    uint8_t remaining = found.length;
    if (remaining == 0) {
        endpoint::stall();
        return;
    }
    // The host's wLength caps the transfer, for example 9 of a longer configuration descriptor.
    if (length < remaining) remaining = static_cast<uint8_t>(length);
    uint8_t chunk;
    // A last chunk of exactly EP0_SIZE bytes is followed by an empty packet that ends the data
    // stage: for 32 bytes, 16, 16 and then 0.
    do {
        if (wait_ep0(_BV(TXINI) | _BV(RXOUTI)) != _BV(TXINI)) return;  // status stage, or gone
        chunk = remaining < EP0_SIZE ? remaining : EP0_SIZE;
        for (uint8_t i = chunk; i != 0; --i) endpoint::write(pgm_read_byte(source++));
        remaining = static_cast<uint8_t>(remaining - chunk);
        endpoint::send_in();
    } while (remaining != 0 || chunk == EP0_SIZE);
}

// The class's endpoints, from the rows after the push endpoint.
void configure_endpoints() {
    // Row 0 is the push endpoint's number, and each later row is one byte when disabled or three
    // when enabled, so the pointer advances only by what was read.
    const uint8_t* row = usb_endpoint_setup + 1;
    for (uint8_t ep = 1; ep <= USB_CLASS_ENDPOINTS; ++ep) {
        endpoint::select(ep);
        uint8_t control = pgm_read_byte(row++);
        UECONX = control;
        if (control) {
            UECFG0X = pgm_read_byte(row++);
            UECFG1X = pgm_read_byte(row++);
        }
    }
    // With 4 class endpoints, (1 << 5) - 2 = 0x1E selects bits 1 to 4; writing 0 next takes them
    // out of reset.
    UERST = static_cast<uint8_t>((1 << (USB_CLASS_ENDPOINTS + 1)) - 2);  // all but endpoint 0
    UERST = 0;
}

}  // namespace

uint8_t usbdev_wait_in_free() { return wait_ep0(_BV(TXINI)); }
uint8_t usbdev_wait_out() { return wait_ep0(_BV(RXOUTI)); }

void usbdev_attach() {
    UHWCON = _BV(UVREGE);
    USBCON = _BV(USBE) | _BV(FRZCLK);
    PLLCSR = _BV(PINDIV) | _BV(PLLE);
    while (!(PLLCSR & _BV(PLOCK))) {
    }
    USBCON = _BV(USBE) | _BV(OTGPADE);
    // Clearing UDCON's DETACH bit connects the device to the bus.
    UDCON = 0;
    active_configuration = 0;
    usbdev_push_cancel();
    usb_configuration_changed();
    UDIEN = _BV(EORSTE) | _BV(SOFE);
}

uint8_t usbdev_configuration() { return active_configuration; }

ISR(USB_GEN_vect) {
    uint8_t events = UDINT;
    UDINT = 0;
    if (events & _BV(EORSTI)) {
        endpoint::select(0);
        // Endpoint 0 is set up anew on each bus reset, with only its SETUP interrupt enabled, and
        // the configuration goes back to 0.
        UECONX = _BV(EPEN);
        UECFG0X = endpoint_config0(CONTROL_TRANSFER, false);
        UECFG1X = endpoint_config1(EP0_SIZE, 1);
        UEIENX = _BV(RXSTPE);
        active_configuration = 0;
        usbdev_push_cancel();
    }
    // The frame push: the countdown runs only while configured.
    if ((events & _BV(SOFI)) && active_configuration && push_countdown && --push_countdown == 0) {
        // The first byte of usb_endpoint_setup is the push endpoint's number.
        endpoint::select(pgm_read_byte(usb_endpoint_setup));
        endpoint::release_in_bank();
    }
}

ISR(USB_COM_vect) {
    endpoint::select(0);
    // RXSTPE is the only endpoint 0 interrupt enabled, so anything else reaching here is stalled.
    if (!endpoint::setup_received()) {
        endpoint::stall();
        return;
    }
    UsbSetup setup;
    setup.request_type = endpoint::read();
    setup.request = endpoint::read();
    uint8_t value_low = endpoint::read();
    uint8_t value_high = endpoint::read();
    uint8_t index_low = endpoint::read();
    uint8_t index_high = endpoint::read();
    uint8_t length_low = endpoint::read();
    uint8_t length_high = endpoint::read();
    endpoint::clear_setup();
    setup.value = static_cast<uint16_t>(value_high << 8 | value_low);
    setup.index = static_cast<uint16_t>(index_high << 8 | index_low);

    switch (setup.request) {
    case GET_DESCRIPTOR:
        // A wLength above 255 is sent as 255, since descriptor lengths here are 8-bit.
        send_descriptor(setup.value, setup.index, length_high ? 255 : length_low);
        return;
    case SET_ADDRESS:
        if (setup.request_type != STANDARD_DEVICE_OUT) break;
        // The status stage is answered at the old address, and the new one is enabled only after
        // the host has taken it.
        endpoint::send_in();
        if (usbdev_wait_in_free()) UDADDR = static_cast<uint8_t>(value_low | _BV(ADDEN));
        return;
    case SET_CONFIGURATION:
        if (setup.request_type != STANDARD_DEVICE_OUT) break;
        // Any value is stored as given; the class endpoints are set up after the status packet is
        // queued.
        active_configuration = value_low;
        usbdev_push_cancel();
        usb_configuration_changed();
        endpoint::send_in();
        configure_endpoints();
        return;
    case GET_CONFIGURATION:
        if (setup.request_type != STANDARD_DEVICE_IN) break;
        if (!usbdev_wait_in_free()) return;
        endpoint::write(active_configuration);
        endpoint::send_in();
        return;
    case GET_STATUS: {
        uint8_t halted = 0;
        if (setup.request_type == STANDARD_ENDPOINT_IN) {
            // UENUM holds three bits: a larger number would report on
            // whatever endpoint those bits select.
            uint8_t ep = index_low & 0x7F;
            if (ep > USB_CLASS_ENDPOINTS) break;
            endpoint::select(ep);
            halted = endpoint::stalled() ? 1 : 0;
            endpoint::select(0);
        }
        // Device and interface requests arrive here with halted 0 and get two zero bytes.
        if (!usbdev_wait_in_free()) return;
        endpoint::write(halted);
        endpoint::write(0);
        endpoint::send_in();
        return;
    }
    case CLEAR_FEATURE:
    case SET_FEATURE: {
        if (setup.request_type != STANDARD_ENDPOINT_OUT || setup.value != ENDPOINT_HALT) break;
        uint8_t ep = index_low & 0x7F;
        if (ep < 1 || ep > USB_CLASS_ENDPOINTS) break;
        endpoint::send_in();
        endpoint::select(ep);
        if (setup.request == SET_FEATURE) {
            endpoint::stall();
        } else {
            endpoint::unstall();
            // Clearing a halt also resets that one endpoint through its UERST bit; ep is 1 to 4
            // here.
            UERST = static_cast<uint8_t>(1 << ep);
            UERST = 0;
        }
        return;
    }
    default:
        // The rest are the class's requests.
        if (usb_class_request(setup)) return;
    }
    // Standard requests with the wrong type or endpoint, and requests the class refuses, all end
    // here with a stall.
    endpoint::stall();
}
