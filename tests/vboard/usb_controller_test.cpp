// The USB controller model at register level: the test plays the firmware
// through the registers (the CPU only spins, with interrupts off) while the
// host model drives the bus.
#include <gtest/gtest.h>

#include <simavr/sim_avr.h>

#include "mcu.h"
#include "usb_controller.h"
#include "usb_host.h"

using namespace vboard;

namespace {

using Bytes = std::vector<uint8_t>;

// Data-space addresses of the controller's registers, handed to usb.read and usb.write; the UE
// registers other than UENUM act on whichever endpoint UENUM last selected.
enum : uint16_t {
    PLLCSR = 0x49, UHWCON = 0xD7, USBCON = 0xD8, USBSTA = 0xD9, USBINT = 0xDA, UDCON = 0xE0,
    UDINT = 0xE1, UDIEN = 0xE2, UDADDR = 0xE3, UDFNUML = 0xE4, UEINTX = 0xE8, UENUM = 0xE9,
    UECONX = 0xEB, UECFG0X = 0xEC, UECFG1X = 0xED, UESTA0X = 0xEE, UESTA1X = 0xEF, UEIENX = 0xF0,
    UEDATX = 0xF1, UEBCLX = 0xF2, UEBCHX = 0xF3,
};
// Flag masks: these four sit within UEINTX, SUSPI and WAKEUPI within UDINT, and OVERFI within
// UESTA0X.
constexpr uint8_t TXINI = 0x01, RXOUTI = 0x04, RXSTPI = 0x08, FIFOCON = 0x80;
constexpr uint8_t SUSPI = 0x01, WAKEUPI = 0x10, OVERFI = 0x40;
// Interrupt vector numbers, matched against each table entry's vector field in pending().
constexpr int GENERAL_VECTOR = 10, ENDPOINT_VECTOR = 11;

// A configuration with one CDC function: control interface 2, data
// interface 3 with bulk OUT 5 (32 bytes) and bulk IN 6 (16 bytes).
const Bytes CONFIGURATION = {
    0x09, 0x02, 0x35, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32,
    0x09, 0x04, 0x02, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,
    0x05, 0x24, 0x06, 0x02, 0x03,
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x10,
    0x09, 0x04, 0x03, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,
    0x07, 0x05, 0x05, 0x02, 0x20, 0x00, 0x00,
    0x07, 0x05, 0x86, 0x02, 0x10, 0x00, 0x00,
};

// The fixture owns a simulated MCU with the controller and host models wired to it; its helpers
// act as firmware, polling flags through registers and running the simulation in small steps so
// the host model can answer in between.
class Controller : public testing::Test {
protected:
    Controller() : mcu(FIRMWARE_ELF), usb(mcu.avr()), host(mcu, usb) {
        // rjmp . at the reset vector: the CPU keeps out of the way.
        mcu.avr()->flash[0] = 0xFF;
        // AVR flash holds each word low byte first, so these two bytes make up the one instruction
        // the CPU keeps running.
        mcu.avr()->flash[1] = 0xCF;
    }

    // What every 32U4 USB stack does at start: regulator, PLL, clock, pad,
    // attach; then the host's bus reset and endpoint 0 as the stack sets it.
    void bring_up() {
        usb.write(UHWCON, 0x01);
        usb.write(USBCON, 0xA0);
        usb.write(PLLCSR, 0x12);
        usb.write(USBCON, 0x90);
        usb.write(UDCON, 0x00);
        ASSERT_TRUE(usb.attached());
        host.bus_reset();
        configure(0, 0x00, 0x32);
    }
    // Selects ep through UENUM, enables it, then writes both configuration bytes; UENUM stays at
    // ep afterwards, so later endpoint register accesses go to it.
    void configure(uint8_t ep, uint8_t cfg0, uint8_t cfg1) {
        usb.write(UENUM, ep);
        usb.write(UECONX, 0x01);
        usb.write(UECFG0X, cfg0);
        usb.write(UECFG1X, cfg1);
    }
    // Leaves UENUM at ep as a side effect, which later reads of UEDATX or UEBCLX rely on.
    uint8_t reg(uint8_t ep, uint16_t addr) {
        usb.write(UENUM, ep);
        return usb.read(addr);
    }
    // Whether the controller's interrupt (the last one registered under that
    // number: simavr's own USB model registers the same) is raised.
    bool pending(int vector) {
        const avr_int_table_t& table = mcu.avr()->interrupts;
        // Scans from the last entry so that a later registration under the same number wins; gives
        // false when no entry has that number.
        for (int i = table.vector_count - 1; i >= 0; --i)
            if (table.vector[i]->vector == vector) return table.vector[i]->pending;
        return false;
    }
    void run_ms(double ms) { mcu.run(static_cast<uint64_t>(ms * CYCLES_PER_MS)); }
    // Polls ep's UEINTX for any of the flags, running 100 cycles between tries, for at most 2000
    // tries (200000 cycles); false on time-out, with UENUM left at ep.
    bool run_until(uint8_t ep, uint8_t flags) {
        for (int i = 0; i < 2000; ++i) {
            if (reg(ep, UEINTX) & flags) return true;
            mcu.run(100);
        }
        return false;
    }
    // Serves a device-to-host request on endpoint 0 with these bytes, in
    // packets of 64; gives the SETUP packet.
    Bytes answer(const Bytes& data) {
        // The poll leaves UENUM at 0, so the reads below take the 8 SETUP bytes from endpoint 0.
        EXPECT_TRUE(run_until(0, RXSTPI));
        Bytes setup;
        for (int i = 0; i < 8; ++i) setup.push_back(usb.read(UEDATX));
        // Writing the complement writes zero to only the named flags and one to every other bit,
        // clearing the SETUP flag together with TXINI and RXOUTI before the data stage.
        usb.write(UEINTX, static_cast<uint8_t>(~(RXSTPI | TXINI | RXOUTI)));
        // pos runs up to data.size() inclusive, so a length that is a multiple of 64 ends with an
        // empty packet: 128 bytes go as 64, 64 and 0, CONFIGURATION's 53 bytes as one short
        // packet, and empty data as one empty packet.
        for (size_t pos = 0; pos <= data.size(); pos += 64) {
            EXPECT_TRUE(run_until(0, TXINI));
            for (size_t i = pos; i < std::min(data.size(), pos + 64); ++i) usb.write(UEDATX, data[i]);
            // Clearing TXINI hands the bank to the host; the next wait for TXINI lasts until the
            // host has taken it.
            usb.write(UEINTX, static_cast<uint8_t>(~TXINI));
        }
        EXPECT_TRUE(run_until(0, RXOUTI)) << "the status stage";
        usb.write(UEINTX, static_cast<uint8_t>(~RXOUTI));
        return setup;
    }
    // Host-to-device request without data: acknowledged at once.
    Bytes acknowledge() {
        EXPECT_TRUE(run_until(0, RXSTPI));
        Bytes setup;
        for (int i = 0; i < 8; ++i) setup.push_back(usb.read(UEDATX));
        usb.write(UEINTX, static_cast<uint8_t>(~(RXSTPI | TXINI | RXOUTI)));
        // Clearing TXINI with nothing written queues an empty IN packet as the status stage.
        usb.write(UEINTX, static_cast<uint8_t>(~TXINI));
        // Waits at most 100 runs of 100 cycles for the host to finish; nothing fails here if it
        // does not, and the caller checks the SETUP bytes instead.
        for (int i = 0; i < 100 && !host.control_done(); ++i) mcu.run(100);
        return setup;
    }
    // The host reads the configuration above and binds its serial driver.
    void bind() {
        bring_up();
        host.start_control({0x80, 0x06, 0x0200, 0, 255});
        answer(CONFIGURATION);
        // The configuration must have been parsed into a CDC binding; the tests below then use
        // endpoints 5 and 6 as configured next.
        ASSERT_TRUE(host.cdc().has_value());
        configure(5, 0x80, 0x22);  // bulk OUT, 32 bytes, one bank
        configure(6, 0x81, 0x12);  // bulk IN, 16 bytes, one bank
    }
    // The CPU queues a packet on the IN endpoint.
    void send(uint8_t ep, size_t n, uint8_t first = 0) {
        // Bytes run first, first+1, and so on, modulo 256, so send(6, 3, 10) queues 10, 11, 12; an
        // n of 0 queues an empty packet. Clearing TXINI and FIFOCON hands the bank to the host.
        usb.write(UENUM, ep);
        for (size_t i = 0; i < n; ++i) usb.write(UEDATX, static_cast<uint8_t>(first + i));
        usb.write(UEINTX, static_cast<uint8_t>(~(TXINI | FIFOCON)));
    }

    // Declaration order is construction order: usb is built from mcu's simulator and host from
    // both, so mcu must stay first and host last.
    Mcu mcu;
    UsbController usb;
    UsbHost host;
};

TEST_F(Controller, EndpointNumberSevenSelectsNoEndpoint) {
    bring_up();
    // Endpoints 0 and 3 hold known setups, so a stray write through endpoint 7 would show in them.
    configure(3, 0x80, 0x36);
    usb.write(UENUM, 7);
    // The number 7 is stored and read back, but it selects nothing: every endpoint register then
    // reads 0 and writes are dropped.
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

TEST_F(Controller, VbusIsSeenOnceThePadIsEnabled) {
    // With the pad off, VBUS is neither reported in USBSTA nor flagged in USBINT.
    usb.write(USBCON, 0x80 | 0x01);  // USBE, VBUSTE; pad off
    EXPECT_EQ(usb.read(USBSTA) & 0x01, 0);
    EXPECT_EQ(usb.read(USBINT), 0);
    usb.write(USBCON, 0x80 | 0x10 | 0x01);
    EXPECT_EQ(usb.read(USBSTA) & 0x01, 1);
    EXPECT_EQ(usb.read(USBINT), 0x01) << "VBUSTI";
    EXPECT_TRUE(pending(GENERAL_VECTOR));
    // Writing 0 clears VBUSTI and withdraws the pending interrupt.
    usb.write(USBINT, 0);
    EXPECT_FALSE(pending(GENERAL_VECTOR));
    // Losing VBUS raises the same flag again, so a transition in either direction counts.
    usb.set_vbus(false);
    EXPECT_EQ(usb.read(USBSTA) & 0x01, 0);
    EXPECT_EQ(usb.read(USBINT), 0x01) << "the cable pulled";
    usb.write(USBINT, 0);
    usb.write(USBCON, 0x80 | 0x10);  // VBUSTE off
    usb.set_vbus(true);
    // The flag is set even with VBUSTE off; only the interrupt request depends on that bit.
    EXPECT_EQ(usb.read(USBINT), 0x01);
    EXPECT_FALSE(pending(GENERAL_VECTOR)) << "no interrupt without VBUSTE";
}

TEST_F(Controller, ClearingUsbeResetsTheController) {
    bring_up();
    configure(3, 0x80, 0x36);
    usb.write(UDIEN, 0x0C);
    usb.write(UDADDR, 0x85);
    // 0x10 keeps the pad bit but drops USBE, which must return the address, the interrupt enables,
    // the attach state and endpoint 3's setup to their reset values.
    usb.write(USBCON, 0x10);
    EXPECT_FALSE(usb.attached());
    EXPECT_EQ(usb.read(UDIEN), 0);
    EXPECT_EQ(usb.read(UDADDR), 0);
    EXPECT_EQ(usb.read(UDCON), 0x01) << "detached";
    EXPECT_EQ(reg(3, UECFG0X), 0);
    EXPECT_EQ(reg(3, UESTA0X), 0) << "no endpoint stays allocated";
}

TEST_F(Controller, BusSuspendsAfterThreeQuietFramesAndWakes) {
    bring_up();
    // Clears the flags left from bring-up, so that SUSPI and WAKEUPI can only come from what
    // follows.
    usb.write(UDINT, 0);
    run_ms(1.5);
    host.suspend(true);
    run_ms(2);
    // Two quiet milliseconds are fewer than the three quiet frames that SUSPI needs.
    EXPECT_EQ(usb.read(UDINT) & SUSPI, 0);
    uint8_t frame = usb.read(UDFNUML);
    run_ms(1.5);
    // 3.5 ms of quiet in total passes the three-frame mark.
    EXPECT_EQ(usb.read(UDINT) & SUSPI, SUSPI);
    EXPECT_EQ(usb.read(UDINT) & WAKEUPI, 0);
    EXPECT_EQ(usb.read(UDFNUML), frame) << "no frames while suspended";
    host.suspend(false);
    run_ms(1.5);
    EXPECT_EQ(usb.read(UDINT) & WAKEUPI, WAKEUPI);
    EXPECT_NE(usb.read(UDFNUML), frame);
}

TEST_F(Controller, Ep0ByteCountFollowsTheBank) {
    bring_up();
    host.start_control({0xA1, 0x21, 0, 0, 7});
    ASSERT_TRUE(run_until(0, RXSTPI));
    // UEBCLX counts what is left in the bank: 8 for the SETUP, 6 after two reads, 0 once released,
    // then whatever the CPU writes.
    EXPECT_EQ(usb.read(UEBCLX), 8) << "the SETUP packet";
    usb.read(UEDATX);
    usb.read(UEDATX);
    EXPECT_EQ(usb.read(UEBCLX), 6);
    usb.write(UEINTX, static_cast<uint8_t>(~(RXSTPI | TXINI)));
    EXPECT_EQ(usb.read(UEBCLX), 0);
    for (int i = 0; i < 5; ++i) usb.write(UEDATX, static_cast<uint8_t>(i));
    EXPECT_EQ(usb.read(UEBCLX), 5) << "what the CPU wrote for the host";
}

TEST_F(Controller, OutPacketLongerThanTheBankIsCutAndFlagged) {
    bind();
    usb.write(UENUM, 5);
    usb.write(UEIENX, 0x80);  // FLERRE
    EXPECT_FALSE(pending(ENDPOINT_VECTOR));
    Bytes packet(40, 0x33);
    // A 40-byte OUT into the 32-byte bank is still acknowledged; 8 bytes are dropped and OVERFI is
    // set, which raises the endpoint interrupt because FLERRE is on.
    EXPECT_EQ(usb.out(host.address(), 5, packet.data(), packet.size(), false), Handshake::ack);
    EXPECT_EQ(reg(5, UEBCLX), 32);
    EXPECT_EQ(usb.read(UESTA0X) & OVERFI, OVERFI);
    EXPECT_TRUE(pending(ENDPOINT_VECTOR));
    // Writing OVERFI's bit as zero clears it and withdraws the interrupt.
    usb.write(UESTA0X, static_cast<uint8_t>(~OVERFI));
    EXPECT_EQ(usb.read(UESTA0X) & OVERFI, 0);
    EXPECT_FALSE(pending(ENDPOINT_VECTOR));
}

TEST_F(Controller, DataTogglesDropRepeatsAndResetWithRstdt) {
    bind();
    uint8_t a = host.address();
    Bytes one{1}, two{2};
    // The last argument is the PID: false sends the packet as DATA0.
    ASSERT_EQ(usb.out(a, 5, one.data(), 1, false), Handshake::ack);
    EXPECT_EQ(reg(5, UEBCLX), 1);
    EXPECT_EQ(reg(5, UESTA0X) & 0x0C, 0x04) << "DATA1 expected next";
    // Releasing the bank makes room, so the repeat below is dropped for its PID and not for lack
    // of space.
    usb.write(UEINTX, static_cast<uint8_t>(~(RXOUTI | FIFOCON)));
    EXPECT_EQ(usb.out(a, 5, one.data(), 1, false), Handshake::ack) << "a repeat is acknowledged";
    EXPECT_EQ(reg(5, UEINTX) & RXOUTI, 0) << "and dropped";
    ASSERT_EQ(usb.out(a, 5, two.data(), 1, true), Handshake::ack);
    EXPECT_EQ(usb.read(UEDATX), 2);
    usb.write(UEINTX, static_cast<uint8_t>(~(RXOUTI | FIFOCON)));

    send(6, 3, 10);
    Bytes got;
    // Set true so the test can see in() overwrite it with the PID sent: false, DATA0, for the
    // endpoint's first packet.
    bool data1 = true;
    // The last argument says whether the host ACKs; here it does not, so the packet must be sent
    // again.
    ASSERT_EQ(usb.in(a, 6, got, &data1, false), Handshake::ack);
    EXPECT_EQ(got, (Bytes{10, 11, 12}));
    EXPECT_FALSE(data1);
    EXPECT_EQ(reg(6, UEINTX) & TXINI, 0) << "without the host's ACK the bank stays";
    ASSERT_EQ(usb.in(a, 6, got, &data1, true), Handshake::ack);
    EXPECT_EQ(got, (Bytes{10, 11, 12})) << "sent again with the same PID";
    EXPECT_FALSE(data1);
    EXPECT_EQ(reg(6, UEINTX) & TXINI, TXINI);
    EXPECT_EQ(usb.read(UESTA0X) & 0x0C, 0x04);
    // Setting RSTDT while EPEN stays on returns the endpoint's toggle to DATA0.
    usb.write(UECONX, 0x09);  // RSTDT, EPEN
    EXPECT_EQ(usb.read(UESTA0X) & 0x0C, 0x00);
}

// The host's side of the same: a lost ACK never doubles nor loses a byte.
TEST_F(Controller, HostResendsAfterALostHandshakeAndDropsRepeats) {
    bind();
    // The first ACK is lost, so the host sends the OUT packet again and the device must drop the
    // repeat by its PID.
    host.lose_handshakes(1);
    host.write({1, 2, 3});
    ASSERT_TRUE(run_until(5, RXOUTI));
    // Gives the host time to resend and finish.
    run_ms(2);
    EXPECT_EQ(host.write_pending(), 0u);
    EXPECT_EQ(reg(5, UEBCLX), 3) << "one packet, however often it crossed";
    send(6, 5);
    // This time the host's ACK of an IN packet is lost: the device sends it again, and the host
    // must keep only one copy.
    host.lose_handshakes(1);
    run_ms(2);
    EXPECT_EQ(host.received(), (Bytes{0, 1, 2, 3, 4}));
    EXPECT_EQ(host.in_packets().size(), 1u);
}

TEST_F(Controller, ReadsCompleteOnAShortPacketOrTwoFullOnes) {
    bind();
    EXPECT_EQ(host.cdc()->control_interface, 2);
    EXPECT_EQ(host.cdc()->out_endpoint, 5);
    EXPECT_EQ(host.cdc()->out_size, 32);
    EXPECT_EQ(host.cdc()->in_endpoint, 6);
    EXPECT_EQ(host.cdc()->in_size, 16);
    // 16 bytes fill one whole packet of the 16-byte IN endpoint.
    send(6, 16);
    run_ms(2);
    EXPECT_TRUE(host.received().empty()) << "a full packet leaves the read open";
    EXPECT_EQ(host.read_in_progress(), 16u);
    send(6, 16, 16);
    run_ms(2);
    EXPECT_EQ(host.received().size(), 32u) << "two packets fill the read";
    // Emptied between cases so each count below covers one read only.
    host.received().clear();
    send(6, 16);
    run_ms(2);
    // An n of 0 queues an empty packet.
    send(6, 0);
    run_ms(2);
    EXPECT_EQ(host.received().size(), 16u) << "an empty packet ends it";
    host.received().clear();
    send(6, 16);
    run_ms(2);
    send(6, 3);
    run_ms(2);
    EXPECT_EQ(host.received().size(), 19u) << "as does a short one";
}

TEST_F(Controller, ClassRequestsGoToTheControlInterface) {
    bind();
    host.start_control(host.set_control_line_state(3));
    Bytes setup = acknowledge();
    // Bytes 2 and 4 hold the request's value, 3, and its index, 2, which is the control interface
    // from CONFIGURATION.
    EXPECT_EQ(setup, (Bytes{0x21, 0x22, 3, 0, 2, 0, 0, 0}));
}

}  // namespace
