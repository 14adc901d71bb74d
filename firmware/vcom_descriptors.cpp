// The device as the host sees it: the descriptors of a CDC serial device
// with the class's endpoints (vcom_endpoints.h), and the endpoint setup the
// USB core takes from them. Defines the core's descriptor and endpoint
// hooks (usb.h).
#include <stdint.h>

#include "flash.h"
#include "usb.h"
#include "usb_protocol.h"
#include "vcom_endpoints.h"

using namespace usb;

namespace {

// The CDC functional descriptors.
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

}  // namespace

static_assert(VCOM_NOTIFY_EP == 2 && VCOM_RX_EP == 3 && VCOM_TX_EP == 4 && USB_CLASS_ENDPOINTS == 4,
              "the rows list endpoints 1 to 4 in order");
const uint8_t usb_endpoint_setup[] PROGMEM = {
    VCOM_TX_EP,           // the frame push sends the transmit endpoint
    USB_UNUSED_ENDPOINT,  // 1
    USB_ENDPOINT_ROW(configuration_descriptor.notify),
    USB_ENDPOINT_ROW(configuration_descriptor.rx),
    USB_ENDPOINT_ROW(configuration_descriptor.tx),
};

UsbDescriptor usb_descriptor(uint16_t value, uint16_t index) {
    for (const DescriptorEntry& entry : descriptor_directory) {
        if (pgm_read_word(&entry.value) == value && pgm_read_word(&entry.index) == index)
            return {static_cast<const uint8_t*>(reinterpret_cast<const void*>(pgm_read_word(&entry.descriptor))),
                    pgm_read_byte(&entry.length)};
    }
    return {nullptr, 0};
}
