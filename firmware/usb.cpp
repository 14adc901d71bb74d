#include "usb.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "endpoint.h"
#include "vcom_endpoints.h"
#include "flash.h"
#include "usb_protocol.h"

using namespace usb;

namespace usbdev_state {
volatile uint8_t push_countdown;
}  // namespace usbdev_state

using usbdev_state::push_countdown;

namespace {

volatile uint8_t active_configuration;

// Frames a control transfer step waits for the host before it is dropped.
constexpr uint8_t CONTROL_WAIT_FRAMES = 100;

// The descriptors as they travel on the wire (little-endian, like the AVR).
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
struct __attribute__((packed)) CdcHeader {
    uint8_t bLength, bDescriptorType;
    uint8_t bDescriptorSubtype;
    uint16_t bcdCDC;
};
struct __attribute__((packed)) CdcCallManagement {
    uint8_t bLength, bDescriptorType;
    uint8_t bDescriptorSubtype;
    uint8_t bmCapabilities, bDataInterface;
};
struct __attribute__((packed)) CdcAcm {
    uint8_t bLength, bDescriptorType;
    uint8_t bDescriptorSubtype;
    uint8_t bmCapabilities;
};
struct __attribute__((packed)) CdcUnion {
    uint8_t bLength, bDescriptorType;
    uint8_t bDescriptorSubtype;
    uint8_t bControlInterface, bSubordinateInterface;
};
// The whole configuration, in the order GET_DESCRIPTOR sends it.
struct __attribute__((packed)) Configuration {
    ConfigurationDescriptor configuration;
    InterfaceDescriptor control;
    CdcHeader header;
    CdcCallManagement call_management;
    CdcAcm acm;
    CdcUnion cdc_union;
    EndpointDescriptor notify;
    InterfaceDescriptor data;
    EndpointDescriptor rx, tx;
};

enum StringIndex : uint8_t { LANGUAGES, MANUFACTURER, PRODUCT, SERIAL_NUMBER };

constexpr DeviceDescriptor device_descriptor PROGMEM = {
    sizeof(DeviceDescriptor), DEVICE_DESCRIPTOR, USB_VERSION, CDC_CLASS, 0, 0, EP0_SIZE,
    BOARD_VENDOR_ID, BOARD_PRODUCT_ID, BOARD_RELEASE, MANUFACTURER, PRODUCT, SERIAL_NUMBER, 1,
};

constexpr uint8_t CONTROL_INTERFACE = 0, DATA_INTERFACE = 1;
constexpr Configuration configuration_descriptor PROGMEM = {
    {sizeof(ConfigurationDescriptor), CONFIGURATION_DESCRIPTOR, sizeof(Configuration), 2, 1, 0,
     CONFIGURATION_ATTRIBUTES | SELF_POWERED, 50 /* 100 mA */},
    {sizeof(InterfaceDescriptor), INTERFACE_DESCRIPTOR, CONTROL_INTERFACE, 0, 1, CDC_CLASS, CDC_ACM_SUBCLASS,
     CDC_AT_PROTOCOL, 0},
    {sizeof(CdcHeader), CDC_INTERFACE_DESCRIPTOR, CDC_HEADER, CDC_VERSION},
    // The device handles call management itself, over the data interface.
    {sizeof(CdcCallManagement), CDC_INTERFACE_DESCRIPTOR, CDC_CALL_MANAGEMENT, 0x01, DATA_INTERFACE},
    // Line coding and control line state requests, and break.
    {sizeof(CdcAcm), CDC_INTERFACE_DESCRIPTOR, CDC_ACM, 0x06},
    {sizeof(CdcUnion), CDC_INTERFACE_DESCRIPTOR, CDC_UNION, CONTROL_INTERFACE, DATA_INTERFACE},
    {sizeof(EndpointDescriptor), ENDPOINT_DESCRIPTOR, ENDPOINT_IN | VCOM_NOTIFY_EP, INTERRUPT_TRANSFER,
     VCOM_NOTIFY_SIZE, 64},
    {sizeof(InterfaceDescriptor), INTERFACE_DESCRIPTOR, DATA_INTERFACE, 0, 2, CDC_DATA_CLASS, 0, 0, 0},
    {sizeof(EndpointDescriptor), ENDPOINT_DESCRIPTOR, VCOM_RX_EP, BULK_TRANSFER, VCOM_PACKET_SIZE, 0},
    {sizeof(EndpointDescriptor), ENDPOINT_DESCRIPTOR, ENDPOINT_IN | VCOM_TX_EP, BULK_TRANSFER, VCOM_PACKET_SIZE, 0},
};

constexpr uint16_t LANGUAGE = 0x0409;  // English (United States)
struct __attribute__((packed)) LanguagesDescriptor {
    uint8_t bLength, bDescriptorType;
    uint16_t wLANGID;
};
constexpr LanguagesDescriptor languages PROGMEM = {sizeof(LanguagesDescriptor), STRING_DESCRIPTOR, LANGUAGE};

// A string descriptor holds its text in UTF-16 without the terminating NUL,
// which is kept in flash only because C++ initialises the array with it.
template <uint8_t N>
struct __attribute__((packed)) StringDescriptor {
    uint8_t bLength, bDescriptorType;
    char16_t bString[N];
};
#define STRING_DESCRIPTOR_OF(name, text) \
    constexpr StringDescriptor<sizeof(text) / 2> name PROGMEM = {sizeof(text), STRING_DESCRIPTOR, text}
STRING_DESCRIPTOR_OF(manufacturer, u"Fennimoreworks");
STRING_DESCRIPTOR_OF(product, u"USB Serial Device");
STRING_DESCRIPTOR_OF(serial_number, u"10007");
#undef STRING_DESCRIPTOR_OF

struct DescriptorEntry {
    uint16_t value;
    uint16_t index;
    const void* descriptor;
    uint8_t length;
};

const DescriptorEntry descriptor_directory[] PROGMEM = {
    {descriptor(DEVICE_DESCRIPTOR), 0x0000, &device_descriptor, device_descriptor.bLength},
    {descriptor(CONFIGURATION_DESCRIPTOR), 0x0000, &configuration_descriptor,
     configuration_descriptor.configuration.wTotalLength},
    {descriptor(STRING_DESCRIPTOR, LANGUAGES), 0x0000, &languages, languages.bLength},
    {descriptor(STRING_DESCRIPTOR, MANUFACTURER), LANGUAGE, &manufacturer, manufacturer.bLength},
    {descriptor(STRING_DESCRIPTOR, PRODUCT), LANGUAGE, &product, product.bLength},
    {descriptor(STRING_DESCRIPTOR, SERIAL_NUMBER), LANGUAGE, &serial_number, serial_number.bLength},
};

// UECFG0X and UECFG1X of an endpoint: its type and direction; its size,
// banks and memory.
constexpr uint8_t endpoint_config0(uint8_t type, bool in) { return static_cast<uint8_t>(type << EPTYPE0 | in << EPDIR); }
constexpr uint8_t endpoint_config1(uint16_t size, uint8_t banks) {
    return static_cast<uint8_t>((size <= 8 ? 0 : size <= 16 ? 1 : size <= 32 ? 2 : 3) << EPSIZE0 | (banks - 1) << EPBK0 |
                                _BV(ALLOC));
}
// Bulk endpoints take two banks, so that one fills while the other travels.
constexpr uint8_t endpoint_config0(const EndpointDescriptor& e) {
    return endpoint_config0(e.bmAttributes, e.bEndpointAddress & ENDPOINT_IN);
}
constexpr uint8_t endpoint_config1(const EndpointDescriptor& e) {
    return endpoint_config1(e.wMaxPacketSize, e.bmAttributes == BULK_TRANSFER ? 2 : 1);
}

// For endpoints 1 to 4: UECONX, then UECFG0X and UECFG1X when enabled, from
// the endpoint descriptors.
static_assert(VCOM_NOTIFY_EP == 2 && VCOM_RX_EP == 3 && VCOM_TX_EP == 4, "the table lists endpoints 1 to 4 in order");
#define ENDPOINT_ROW(e) _BV(EPEN), endpoint_config0(configuration_descriptor.e), endpoint_config1(configuration_descriptor.e)
const uint8_t endpoint_setup_table[] PROGMEM = {
    0x00,  // 1: unused
    ENDPOINT_ROW(notify),
    ENDPOINT_ROW(rx),
    ENDPOINT_ROW(tx),
};
#undef ENDPOINT_ROW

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
    const uint8_t* source = static_cast<const uint8_t*>(reinterpret_cast<const void*>(pgm_read_word(&entry->descriptor)));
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
        UECONX = _BV(EPEN);
        UECFG0X = endpoint_config0(CONTROL_TRANSFER, false);
        UECFG1X = endpoint_config1(EP0_SIZE, 1);
        UEIENX = _BV(RXSTPE);
        active_configuration = 0;
        usbdev_push_cancel();
    }
    // The frame push: the countdown runs only while configured.
    if ((events & _BV(SOFI)) && active_configuration && push_countdown && --push_countdown == 0) {
        endpoint::select(VCOM_TX_EP);
        endpoint::release_in_bank();
    }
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
        // The rest are the class's requests.
        if (usb_class_request(setup)) return;
    }
    endpoint::stall();
}
