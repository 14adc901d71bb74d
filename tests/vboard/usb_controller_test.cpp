// The USB controller model at register level: the CPU's reads and writes
// and the host's transactions, with no firmware running.
#include <gtest/gtest.h>

#include "mcu.h"
#include "usb_controller.h"

using namespace vboard;

namespace {

using Bytes = std::vector<uint8_t>;

enum : uint16_t {
    PLLCSR = 0x49, UHWCON = 0xD7, USBCON = 0xD8, USBSTA = 0xD9, USBINT = 0xDA, UDCON = 0xE0,
    UDINT = 0xE1, UDIEN = 0xE2, UDADDR = 0xE3, UEINTX = 0xE8, UENUM = 0xE9, UERST = 0xEA,
    UECONX = 0xEB, UECFG0X = 0xEC, UECFG1X = 0xED, UESTA0X = 0xEE, UESTA1X = 0xEF, UEIENX = 0xF0,
    UEDATX = 0xF1, UEBCLX = 0xF2, UEBCHX = 0xF3,
};

class Controller : public testing::Test {
protected:
    Controller() : mcu(FIRMWARE_ELF), usb(mcu.avr()) {}

    // What every 32U4 USB stack does at start: regulator, PLL, clock, pad,
    // attach; then the host's bus reset and endpoint 0 as the stack sets it.
    void bring_up(uint8_t ep0_cfg1 = 0x32) {
        usb.write(UHWCON, 0x01);
        usb.write(USBCON, 0xA0);
        usb.write(PLLCSR, 0x12);
        usb.write(USBCON, 0x90);
        usb.write(UDCON, 0x00);
        ASSERT_TRUE(usb.attached());
        usb.bus_reset();
        configure(0, 0x00, ep0_cfg1);
    }
    void configure(uint8_t ep, uint8_t cfg0, uint8_t cfg1) {
        usb.write(UENUM, ep);
        usb.write(UECONX, 0x01);
        usb.write(UECFG0X, cfg0);
        usb.write(UECFG1X, cfg1);
    }
    uint8_t reg(uint8_t ep, uint16_t addr) {
        usb.write(UENUM, ep);
        return usb.read(addr);
    }

    Mcu mcu;
    UsbController usb;
};

TEST_F(Controller, EndpointNumberSevenSelectsNoEndpoint) {
    bring_up();
    configure(3, 0x80, 0x36);
    usb.write(UENUM, 7);
    EXPECT_EQ(usb.read(UENUM), 7);
    for (uint16_t addr : {UECONX, UECFG0X, UECFG1X, UEIENX, UEDATX, UEBCLX})
        usb.write(addr, 0x5A);
    for (uint16_t addr : {UEINTX, UECONX, UECFG0X, UECFG1X, UESTA0X, UESTA1X, UEIENX, UEDATX, UEBCLX, UEBCHX})
        EXPECT_EQ(usb.read(addr), 0) << std::hex << addr;
    EXPECT_EQ(reg(0, UECFG1X), 0x32) << "the writes reached no endpoint";
    EXPECT_EQ(reg(3, UECFG0X), 0x80);
    EXPECT_EQ(reg(3, UEIENX), 0);
    Bytes data;
    EXPECT_EQ(usb.in(0, 7, data), Handshake::none) << "nothing answers for endpoint 7";
}

}  // namespace
