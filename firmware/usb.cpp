#include "usb.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "endpoint.h"
#include "flash.h"
#include "usb_protocol.h"
#include "vcom.h"

using namespace usb;

namespace {

volatile uint8_t active_configuration;

// Frames a control transfer step waits for the host before it is dropped.
constexpr uint8_t CONTROL_WAIT_FRAMES = 100;

const uint8_t device_descriptor[] PROGMEM = {
    0x12, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00, EP0_SIZE, 0xEB, 0x03, 0xF5, 0x2F,
    0x00, 0x01, 0x01, 0x02, 0x03, 0x01,
};

const uint8_t configuration_descriptor[] PROGMEM = {
    0x09, 0x02, 0x43, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,  // configuration
    0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,  // interface 0: CDC control
    0x05, 0x24, 0x00, 0x10, 0x01,                          // header, CDC 1.10
    0x05, 0x24, 0x01, 0x01, 0x01,                          // call management
    0x04, 0x24, 0x02, 0x06,                                // abstract control management
    0x05, 0x24, 0x06, 0x00, 0x01,                          // union: 0 controls 1
    0x07, 0x05, 0x80 | VCOM_NOTIFY_EP, 0x03, 0x10, 0x00, 0x40,
    0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // interface 1: CDC data
    0x07, 0x05, VCOM_RX_EP, 0x02, 0x40, 0x00, 0x00,
    0x07, 0x05, 0x80 | VCOM_TX_EP, 0x02, 0x40, 0x00, 0x00,
};

constexpr uint16_t LANGUAGE = 0x0409;  // English (United States)
const uint8_t languages[] PROGMEM = {0x04, STRING_DESCRIPTOR, LANGUAGE & 0xFF, LANGUAGE >> 8};

#define UTF16(c) c, 0
const uint8_t manufacturer[] PROGMEM = {
    0x1E, 0x03, UTF16('F'), UTF16('e'), UTF16('n'), UTF16('n'), UTF16('i'), UTF16('m'), UTF16('o'),
    UTF16('r'), UTF16('e'), UTF16('w'), UTF16('o'), UTF16('r'), UTF16('k'), UTF16('s'),
};
const uint8_t product[] PROGMEM = {
    0x24, 0x03, UTF16('U'), UTF16('S'), UTF16('B'), UTF16(' '), UTF16('S'), UTF16('e'),
    UTF16('r'), UTF16('i'), UTF16('a'), UTF16('l'), UTF16(' '), UTF16('D'), UTF16('e'),
    UTF16('v'), UTF16('i'), UTF16('c'), UTF16('e'),
};
const uint8_t serial_number[] PROGMEM = {
    0x0C, 0x03, UTF16('1'), UTF16('0'), UTF16('0'), UTF16('0'), UTF16('7'),
};
#undef UTF16

struct DescriptorEntry {
    uint16_t value;
    uint16_t index;
    const uint8_t* descriptor;
    uint8_t length;
};

const DescriptorEntry descriptor_directory[] PROGMEM = {
    {descriptor(DEVICE_DESCRIPTOR), 0x0000, device_descriptor, sizeof device_descriptor},
    {descriptor(CONFIGURATION_DESCRIPTOR), 0x0000, configuration_descriptor,
     sizeof configuration_descriptor},
    {descriptor(STRING_DESCRIPTOR, 0), 0x0000, languages, sizeof languages},
    {descriptor(STRING_DESCRIPTOR, 1), LANGUAGE, manufacturer, sizeof manufacturer},
    {descriptor(STRING_DESCRIPTOR, 2), LANGUAGE, product, sizeof product},
    {descriptor(STRING_DESCRIPTOR, 3), LANGUAGE, serial_number, sizeof serial_number},
};

// For endpoints 1 to 4: UECONX, then UECFG0X and UECFG1X when enabled.
const uint8_t endpoint_setup_table[] PROGMEM = {
    0x00,              // 1: unused
    0x01, 0xC1, 0x12,  // 2: interrupt IN, 16 bytes, one bank
    0x01, 0x80, 0x36,  // 3: bulk OUT, 64 bytes, two banks
    0x01, 0x81, 0x36,  // 4: bulk IN, 64 bytes, two banks
};

// Spins on endpoint 0 until one of `flags` is set in UEINTX and gives the
// flags seen; gives 0 when the host has moved on instead (a bus reset, a
// new SETUP) or has not answered within CONTROL_WAIT_FRAMES frames.
uint8_t wait_ep0(uint8_t flags) {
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
    const DescriptorEntry* entry = descriptor_directory;
    for (;; ++entry) {
        if (entry == descriptor_directory + sizeof descriptor_directory / sizeof *entry) {
            endpoint::stall();
            return;
        }
        if (pgm_read_word(&entry->value) == value && pgm_read_word(&entry->index) == index) break;
    }
    const uint8_t* source = reinterpret_cast<const uint8_t*>(pgm_read_word(&entry->descriptor));
    uint8_t remaining = pgm_read_byte(&entry->length);
    if (length < remaining) remaining = static_cast<uint8_t>(length);
    uint8_t chunk;
    do {
        if (wait_ep0(_BV(TXINI) | _BV(RXOUTI)) != _BV(TXINI)) return;  // status stage, or gone
        chunk = remaining < EP0_SIZE ? remaining : EP0_SIZE;
        for (uint8_t i = chunk; i != 0; --i) endpoint::write(pgm_read_byte(source++));
        remaining = static_cast<uint8_t>(remaining - chunk);
        endpoint::send_in();
    } while (remaining != 0 || chunk == EP0_SIZE);
}

void configure_endpoints() {
    const uint8_t* row = endpoint_setup_table;
    for (uint8_t ep = 1; ep <= 4; ++ep) {
        endpoint::select(ep);
        uint8_t control = pgm_read_byte(row++);
        UECONX = control;
        if (control) {
            UECFG0X = pgm_read_byte(row++);
            UECFG1X = pgm_read_byte(row++);
        }
    }
    UERST = 0x1E;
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
    UDCON = 0;
    active_configuration = 0;
    vcom_reset();
    UDIEN = _BV(EORSTE) | _BV(SOFE);
}

uint8_t usbdev_configuration() { return active_configuration; }

ISR(USB_GEN_vect) {
    uint8_t events = UDINT;
    UDINT = 0;
    if (events & _BV(EORSTI)) {
        endpoint::select(0);
        UECONX = _BV(EPEN);
        UECFG0X = 0x00;
        UECFG1X = 0x12;  // 16 bytes, one bank
        UEIENX = _BV(RXSTPE);
        active_configuration = 0;
        vcom_reset();
    }
    if ((events & _BV(SOFI)) && active_configuration) vcom_frame();
}

ISR(USB_COM_vect) {
    endpoint::select(0);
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
        send_descriptor(setup.value, setup.index, length_high ? 255 : length_low);
        return;
    case SET_ADDRESS:
        if (setup.request_type != STANDARD_DEVICE_OUT) break;
        endpoint::send_in();
        if (usbdev_wait_in_free()) UDADDR = static_cast<uint8_t>(value_low | _BV(ADDEN));
        return;
    case SET_CONFIGURATION:
        if (setup.request_type != STANDARD_DEVICE_OUT) break;
        active_configuration = value_low;
        vcom_reset();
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
            if (ep > 4) break;
            endpoint::select(ep);
            halted = endpoint::stalled() ? 1 : 0;
            endpoint::select(0);
        }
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
        if (ep < 1 || ep > 4) break;
        endpoint::send_in();
        endpoint::select(ep);
        if (setup.request == SET_FEATURE) {
            endpoint::stall();
        } else {
            endpoint::unstall();
            UERST = static_cast<uint8_t>(1 << ep);
            UERST = 0;
        }
        return;
    }
    default:
        // The rest are the serial function's class requests.
        if (vcom_class_request(setup)) return;
    }
    endpoint::stall();
}
