// Cartridge models against what VICE's emulation of each type does, cycle by
// cycle on the port, and the .crt reader's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "crt.h"
#include "synthetic.h"
#include "models/registry.h"

using namespace vboard;

namespace {

constexpr size_t K8 = 0x2000;

class Port {
public:
    explicit Port(const CrtContents& image) : cart_(make_cartridge(image)) {}
    void store(uint16_t address, uint8_t value) { cart_->io_strobe({(address & 0x100) != 0, static_cast<uint8_t>(address), true, value}); }
    void load(uint16_t address) { cart_->io_strobe({(address & 0x100) != 0, static_cast<uint8_t>(address), false, std::nullopt}); }
    // The 8 KiB a select shows in read cycles (0xFF where nothing drives).
    std::vector<uint8_t> chip(bool romh, bool write = false) const {
        std::vector<uint8_t> out(K8);
        for (uint16_t a = 0; a < K8; ++a) {
            PortLines l;
            l.address = a;
            (romh ? l.romh : l.roml) = true;
            l.write = write;
            out[a] = cart_->read(l).value_or(0xFF);
        }
        return out;
    }
    std::optional<uint8_t> io(uint16_t address, bool write = false) const {
        PortLines l;
        l.address = static_cast<uint16_t>(0x1000 | (address & 0xFF));
        ((address & 0x100) ? l.io2 : l.io1) = true;
        l.write = write;
        return cart_->read(l);
    }
    Cartridge& cart() { return *cart_; }

private:
    std::unique_ptr<Cartridge> cart_;
};

std::vector<uint8_t> piece(const CrtPacket& chip, size_t at = 0) {
    return {chip.data.begin() + static_cast<long>(at), chip.data.begin() + static_cast<long>(at + K8)};
}

const CrtPacket& chip_in_bank(const CrtContents& image, unsigned bank, uint16_t load = 0x8000) {
    for (const CrtPacket& c : image.packets)
        if (c.bank == bank && c.address == load) return c;
    throw std::logic_error("no such chip");
}

TEST(FunPlay, ChipsFiledUnderTheirRegisterValue) {
    CrtContents image = synthetic_image(7, 128, 1);
    Port port(image);
    for (uint8_t value : {0x00, 0x01, 0x08, 0x09, 0x38, 0x39}) {
        port.store(0xDE00, value);
        EXPECT_EQ(port.chip(false), piece(chip_in_bank(image, value))) << "register value " << int(value);
    }
    port.store(0xDE00, 0x86);
    EXPECT_TRUE(port.cart().exrom() && port.cart().game()) << "0x86 switches off";
    port.store(0xDE00, 0x00);
    EXPECT_FALSE(port.cart().exrom());
}

TEST(Comal80, BitTwoSelectsTheSecondEprom) {
    CrtContents image = synthetic_image(21, 128, 2);
    Port port(image);
    for (uint8_t bank : {0, 3, 4, 7}) {
        port.store(0xDE00, bank);
        EXPECT_EQ(port.chip(false), piece(image.packets[bank], 0)) << "bank " << int(bank);
        EXPECT_EQ(port.chip(true), piece(image.packets[bank], K8)) << "bank " << int(bank);
    }
    Port small(synthetic_image(21, 64, 2));
    small.store(0xDE00, 4);
    EXPECT_EQ(small.chip(false), std::vector<uint8_t>(K8, 0xFF)) << "64 KiB cartridges have no second EPROM";
}

// Pagefox's register answers at $DE80-$DEFF only: bit 1 the half, bits 2-3
// the chip (2 its RAM, 3 nothing), bit 4 off until a write without it.
TEST(Pagefox, ChipSelectAndHalfAtDE80) {
    CrtContents image = synthetic_image(53, 64, 3);
    Port port(image);
    const struct { uint16_t address; uint8_t value; int bank; bool off; } cases[] = {
        {0xDE80, 0x02, 1, false}, {0xDE80, 0x04, 2, false}, {0xDEFF, 0x06, 3, false}, {0xDE7F, 0x06, 0, false},
        {0xDE80, 0x0C, -1, false}, {0xDE80, 0x16, 3, true},  {0xDF80, 0x06, 0, false},
    };
    for (const auto& c : cases) {
        port.store(0xDE80, 0x00);
        port.store(c.address, c.value);
        const std::vector<uint8_t> nothing(K8, 0xFF);
        EXPECT_EQ(port.chip(false), c.bank < 0 ? nothing : piece(image.packets[c.bank], 0))
            << std::hex << "$" << int(c.value) << " to $" << c.address;
        EXPECT_EQ(port.chip(true), c.bank < 0 ? nothing : piece(image.packets[c.bank], K8))
            << std::hex << "$" << int(c.value) << " to $" << c.address;
        EXPECT_EQ(port.cart().exrom(), c.off);
        EXPECT_EQ(port.cart().game(), c.off);
    }
}

// Easy Calc Result: /ROML fixed; a write's address bit 0 selects /ROMH's
// bank, whatever the value; reads switch nothing.
TEST(EasyCalcResult, AddressBitZeroSelectsTheRomhBank) {
    CrtContents image = synthetic_image(59, 24, 3);
    Port port(image);
    const struct { uint16_t address; bool write; int bank; } cases[] = {
        {0xDE01, true, 1}, {0xDE00, false, 1}, {0xDE00, true, 0}, {0xDEFF, true, 1}, {0xDF00, true, 1}, {0xDE02, true, 0},
    };
    for (const auto& c : cases) {
        if (c.write) port.store(c.address, 0xFF);
        else port.load(c.address);
        EXPECT_EQ(port.chip(false), piece(image.packets[0])) << std::hex << "$" << c.address;
        EXPECT_EQ(port.chip(true), piece(image.packets[1 + c.bank])) << std::hex << "$" << c.address;
    }
}

// Zaxxon: /ROMH's bank is A12 of the last /ROML access, as the port tells
// it at the select's edges; /ROMH accesses and I/O strobes leave it.
TEST(Zaxxon, RomhBankFollowsA12OfTheLastRomlAccess) {
    CrtContents image = synthetic_image(18, 20, 3);
    Port port(image);
    auto edge = [&](bool roml, bool romh, uint16_t address) {
        PortLines l;
        l.roml = roml;
        l.romh = romh;
        l.address = address;
        port.cart().at(0, l);
    };
    const struct { bool roml; uint16_t fall, rise; int bank; } cases[] = {
        {true, 0x0000, 0x0FFF, 0}, {true, 0x0000, 0x1FFF, 1}, {true, 0x1000, 0x0000, 0},
        {false, 0x1000, 0x1FFF, 0},  // /ROMH selected with A12 high
    };
    EXPECT_EQ(port.chip(true), piece(image.packets[1])) << "bank 0 at power-up";
    for (const auto& c : cases) {
        edge(true, false, 0x0000);
        edge(false, false, 0x0000);  // bank 0 first
        edge(c.roml, !c.roml, c.fall);
        edge(false, false, c.rise);
        port.store(0xDE00, 0xFF);
        EXPECT_EQ(port.chip(true), piece(image.packets[1 + c.bank]))
            << std::hex << (c.roml ? "/ROML" : "/ROMH") << " from $" << c.fall << " to $" << c.rise;
        const std::vector<uint8_t>& chip = image.packets[0].data;  // 4 KiB without A12
        std::vector<uint8_t> twice(chip);
        twice.insert(twice.end(), chip.begin(), chip.end());
        EXPECT_EQ(port.chip(false), twice);
    }
}

TEST(MagicDesk, SevenBankBitsAndMirroring) {
    CrtContents big = synthetic_image(19, 1024, 3);
    Port port(big);
    port.store(0xDE00, 0x7F);
    EXPECT_EQ(port.chip(false), piece(big.packets[127]));
    port.store(0xDE00, 0xC1);
    EXPECT_TRUE(port.cart().exrom()) << "bit 7 switches off";
    CrtContents small = synthetic_image(19, 32, 3);
    Port mirrored(small);
    mirrored.store(0xDE00, 5);
    EXPECT_EQ(mirrored.chip(false), piece(small.packets[1])) << "4 banks: bank 5 is bank 1";
    EXPECT_FALSE(mirrored.cart().exrom());
}

// Silverrock's register: bank bit 0 in bit 7, bits 1-3 in bits 4-6; at
// $DE01-$DE0F only the bank the offset names, anywhere else bank 0.
TEST(Silverrock, BankBitsInTheirOrder) {
    CrtContents image = synthetic_image(55, 128, 4);
    Port port(image);
    const struct { uint16_t address; uint8_t value; size_t bank; } cases[] = {
        {0xDE00, 0x80, 1},  {0xDE00, 0x10, 2},  {0xDE00, 0xF0, 15}, {0xDE00, 0x0F, 0},
        {0xDE05, 0xA0, 5},  {0xDE05, 0x20, 0},  {0xDE20, 0x10, 0},  {0xDF00, 0x70, 0},
    };
    for (const auto& c : cases) {
        port.store(0xDE00, 0x70);  // bank 14, so that the write shows
        port.store(c.address, c.value);
        EXPECT_EQ(port.chip(false), piece(image.packets[c.address == 0xDF00 ? 14 : c.bank]))
            << std::hex << "$" << c.value << " to $" << c.address;
        EXPECT_FALSE(port.cart().exrom());
    }
}

TEST(Ocean, BankShowsOnBothSelectsAndMirrors) {
    CrtContents image = synthetic_image(5, 256, 4);
    Port port(image);
    port.store(0xDE00, 20);
    EXPECT_EQ(port.chip(false), piece(image.packets[20]));
    EXPECT_EQ(port.chip(true), piece(image.packets[20]));
    CrtContents small = synthetic_image(5, 128, 4);
    Port mirrored(small);
    mirrored.store(0xDE00, 0x3F);
    EXPECT_EQ(mirrored.chip(false), piece(small.packets[15]));
    EXPECT_TRUE(mirrored.cart().exrom() == false && mirrored.cart().game() == false) << "16 KiB game";
    Port large(synthetic_image(5, 512, 4));
    EXPECT_TRUE(large.cart().game()) << "512 KiB cartridges start as 8 KiB ones";
}

TEST(ReadTriggers, OnlyReadCyclesSwitchThem) {
    CrtContents din = synthetic_image(17, 128, 5);
    Port dinamic(din);
    dinamic.store(0xDE05, 0);
    EXPECT_EQ(dinamic.chip(false), piece(din.packets[0])) << "a write does not switch a Dinamic";
    dinamic.load(0xDE05);
    EXPECT_EQ(dinamic.chip(false), piece(din.packets[5]));

    CrtContents ks = synthetic_image(54, 24, 5);
    Port kingsoft(ks);
    kingsoft.store(0xDE00, 0);
    EXPECT_EQ(kingsoft.chip(true), piece(ks.packets[2]));
    kingsoft.load(0xDE00);
    EXPECT_EQ(kingsoft.chip(true), piece(ks.packets[1]));

    Port simons(synthetic_image(4, 16, 5));
    simons.load(0xDE00);
    EXPECT_TRUE(simons.cart().game()) << "a read switches Simons' BASIC to 8 KiB";
    simons.store(0xDE00, 0);
    EXPECT_FALSE(simons.cart().game());
}

TEST(ActionReplay, ReadOfTheRegisterWritesThePullUpsAndSwitchesOff) {
    CrtContents image = synthetic_image(1, 32, 6);
    Port port(image);
    port.store(0xDE00, 2 * 8);
    EXPECT_EQ(port.io(0xDF10), image.packets[2].data[0x1F10]) << "/IO2 shows the bank's last page";
    port.load(0xDE00);
    EXPECT_EQ(port.io(0xDF10), std::nullopt) << "0xFF has bit 2 set: off until reset";
    port.store(0xDE00, 0);
    EXPECT_EQ(port.chip(true), piece(image.packets[3])) << "the register stays as 0xFF left it: bank 3";
    EXPECT_EQ(port.chip(false), std::vector<uint8_t>(K8, 0)) << "and RAM on /ROML";
}

// Epyx FastLoad's capacitor: /EXROM low while /ROML is low and for 0.52 ms
// after it goes high or /IO1 is read; high at rest, as an empty slot.
TEST(EpyxFastload, ExromLetsGoWhenTheCartridgeIsNotRead) {
    Port port(synthetic_image(10, 8, 1));
    Cartridge& cart = port.cart();
    PortLines idle, roml;
    roml.roml = true;
    enum Then { nothing, io1_read, io2_read };
    const struct {
        uint64_t us;
        bool roml_low;
        Then then;
        bool exrom_high;
    } steps[] = {
        {0, false, nothing, false},     {600, false, nothing, true},    // charged at power-up, then at rest
        {1000, true, nothing, false},   {9000, true, nothing, false},   // a chip read
        {9000, false, nothing, false},  {9519, false, nothing, false},  // ... and 0.52 ms after it
        {9521, false, nothing, true},   {20000, false, io1_read, false}, {20519, false, nothing, false},
        {20521, false, nothing, true},  {30000, false, io2_read, true},
    };
    for (const auto& step : steps) {
        cart.at(step.us * 1000, step.roml_low ? roml : idle);
        if (step.then == io1_read) port.load(0xDE00);
        if (step.then == io2_read) port.load(0xDF00);
        EXPECT_EQ(cart.exrom(), step.exrom_high) << "at " << step.us << " us";
        EXPECT_TRUE(cart.game()) << "at " << step.us << " us";
    }
}

TEST(EasyFlash, FlashDrivesTheBusInReadCyclesOnly) {
    CrtContents image = synthetic_image(32, 1024, 7);
    Port port(image);
    port.store(0xDE00, 9);
    EXPECT_EQ(port.chip(true), piece(chip_in_bank(image, 9, 0xA000)));
    EXPECT_EQ(port.chip(true, true), std::vector<uint8_t>(K8, 0xFF));
    EXPECT_EQ(port.io(0xDF00, true), std::nullopt) << "nothing drives in a write cycle";
}

// One-line reasons for images VICE would not take either.
TEST(CrtReader, RefusesWhatViceRefuses) {
    auto with = [](auto change) {
        CrtContents image = synthetic_image(0, 8, 1);
        std::vector<uint8_t> b = brindle::encode_crt(image);
        change(b, image);
        return b;
    };
    auto reason = [](const std::vector<uint8_t>& b) {
        try {
            make_cartridge(parse_crt(b));
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"short header", with([](auto& b, auto&) { b[0x13] = 0x20; }), "header length 32"},
        {"chip of 3 bytes", with([](auto& b, auto& image) {
             image.packets[0].data.resize(3);
             b = brindle::encode_crt(image);
         }), "holds 3 bytes"},
        {"load address $9000", with([](auto& b, auto&) { b[0x4C] = 0x90; }), "at $9000"},
        {"past the top of memory", with([](auto& b, auto&) { b[0x4C] = 0xF0; }), "past the top of memory"},
        {"Ocean bank 64", with([](auto& b, auto&) {
             b[0x17] = 5;
             b[0x4B] = 64;
         }), "Ocean cartridges have no chip of 8192 bytes at $8000 in bank 64"},
        {"Fun Play bank 2", with([](auto& b, auto&) {
             b[0x17] = 7;
             b[0x4B] = 2;
         }), "in bank 2"},
        {"packet past the end", with([](auto& b, auto&) { b.resize(b.size() - 1); }), "runs past the end"},
    };
    for (const Case& c : cases) EXPECT_NE(reason(c.bytes).find(c.says), std::string::npos) << c.name << ": " << reason(c.bytes);
    EXPECT_EQ(reason(with([](auto&, auto&) {})), "accepted");
}

}  // namespace
