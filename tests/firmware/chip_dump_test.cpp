// Chip dumps and I/O strobes on the virtual board against known ROM contents.
#include "monitor_fixture.h"

#include "crt.h"

using namespace vboard;
using namespace vboard_test;

namespace {

// LOW and HIGH are two fixed chips built by random_chip from seeds 11 and 12; every fixture below
// compares its dumps byte for byte against them.
const Chip LOW = random_chip(11), HIGH = random_chip(12);

class SixteenK : public MonitorTest {
protected:
    // The board is given a 16 KiB cartridge with LOW as its lower chip and HIGH as its upper one.
    std::unique_ptr<Cartridge> cartridge() override { return make_16k(LOW, HIGH); }
};

TEST_F(SixteenK, DumpsTheSelectedChipRaw) {
    // Before any sl, dc reads 8192 bytes of 0xFF: with no chip select asserted, nothing drives the
    // bus.
    EXPECT_EQ(command("dc"), "dc\r\n" + text(Chip(8192, 0xFF)) + "\r\n> ") << "nothing selected";
    command("sl 0");
    EXPECT_EQ(command("dc", 5000), "dc\r\n" + text(LOW) + "\r\n> ");
    // With sl 1 and sh 0, the selected chip is the upper one, so dcx must match HIGH.
    command("sl 1");
    command("sh 0");
    EXPECT_EQ(command("dcx", 5000), "dcx\r\n" + text(HIGH) + "\r\n> ");
}

// Each leaves its select low and the other high; going from one to the
// other, the high one rises before the other falls: a C64 never selects both
// ROMs, whose outputs would then drive the bus together.
TEST_F(SixteenK, LowerAndUpperDumpsSelectTheirChip) {
    const Pin roml = wiring::ROML, romh = wiring::ROMH;
    // The pin log records only edges, so the starting levels are taken from the port bits.
    // Replaying the edges from there gives each select's level at every logged cycle.
    int level[2] = {board->mcu().port_bit(roml), board->mcu().port_bit(romh)};
    board->pin_log().clear();
    board->log_pins(true);
    EXPECT_EQ(command("dh", 5000), "dh\r\n" + text(HIGH) + "\r\n> ");
    EXPECT_EQ(board->mcu().port_bit(roml), 1);
    EXPECT_EQ(board->mcu().port_bit(romh), 0);
    EXPECT_EQ(command("dl", 5000), "dl\r\n" + text(LOW) + "\r\n> ");
    EXPECT_EQ(board->mcu().port_bit(roml), 0);
    EXPECT_EQ(board->mcu().port_bit(romh), 1);
    EXPECT_EQ(command("dh", 5000), "dh\r\n" + text(HIGH) + "\r\n> ");
    board->log_pins(false);
    // Only /ROML and /ROMH edges matter. The index is 1 for romh and 0 for roml, and both at 0
    // after any edge would mean both ROMs were enabled at once.
    for (const PinEdge& e : board->pin_log()) {
        if (!(e.pin == roml) && !(e.pin == romh)) continue;
        level[e.pin == romh] = e.level;
        EXPECT_FALSE(level[0] == 0 && level[1] == 0) << "both ROMs selected at cycle " << e.cycle;
    }
}

TEST_F(SixteenK, SizeHeaderDumpFollowsGame) {
    // The raw header is two bytes, 0x00 0x40, which is 0x4000 big-endian for 16 KiB. LOW follows,
    // then "\r\n", then HIGH.
    EXPECT_EQ(command("ds", 5000),
              "ds\r\n" + std::string("\x00\x40", 2) + text(LOW) + "\r\n" + text(HIGH) + "\r\n> ");
    EXPECT_EQ(board->mcu().port_bit(wiring::ROML), 1) << "/ROML released, /ROMH selected afterwards";
    EXPECT_EQ(board->mcu().port_bit(wiring::ROMH), 0);
}

TEST_F(SixteenK, ReadableListing) {
    command("ma");
    std::string out = command("dl", 10000);
    std::string expected = "dl\r\n" + listing(LOW) + "> ";
    // Comparing sizes first reports a length mismatch on its own, before the full text comparison.
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out, expected);
    // 8192 bytes at 16 a line gives 512 lines. Each line has a 10-character offset, 48 characters
    // of hex, 16 characters and CRLF, which makes 76.
    EXPECT_EQ(listing(LOW).size(), 512u * 76);
    // In listing mode, ds prints its size as a text line instead of the two-byte header.
    EXPECT_EQ(command("ds", 20000), "ds\r\nSize of data is: 0x4000\r\n" + listing(LOW) + listing(HIGH) + "> ");
}

// The stack's high-water mark over raw dumps and listings of both chips,
// with and without the size header.
TEST_F(SixteenK, AKibibyteOfRamStaysFreeWhileDumping) {
    command("sl 0");
    for (const char* mode : {"raw", "listing"}) {
        // The first round runs raw. The ma after it switches the mode, so the second round runs
        // every dump as a listing.
        for (const char* dump : {"dc", "dh", "ds"}) ASSERT_NE(command(dump, 20000), "") << mode << " " << dump;
        command("ma");
    }
    EXPECT_GE(board->mcu().stack_never_used(), 1024u)
        << "the stack reached 0x" << std::hex << board->mcu().stack_low_water();
}

// ma and sl 0 are set before the port closes. Listing mode and the lower chip select must both
// still hold after the reopen.
TEST_F(SixteenK, SettingsSurviveClosingThePort) {
    command("ma");
    command("sl 0");
    ASSERT_TRUE(board->close_port());
    ASSERT_TRUE(board->open_port());
    ASSERT_EQ(board->read_until("> "), BANNER + "> ");
    EXPECT_EQ(command("dc", 10000), "dc\r\n" + listing(LOW) + "> ");
}

class EightK : public MonitorTest {
protected:
    std::unique_ptr<Cartridge> cartridge() override { return make_8k(LOW); }
};

TEST_F(EightK, SizeHeaderDumpOfOneChip) {
    // One chip gives a size of 0x2000. In listing mode the same dump prints "0x2000" as text.
    EXPECT_EQ(command("ds", 5000), "ds\r\n" + std::string("\x00\x20", 2) + text(LOW) + "\r\n> ");
    command("ma");
    EXPECT_EQ(command("ds", 10000), "ds\r\nSize of data is: 0x2000\r\n" + listing(LOW) + "> ");
}

TEST(Listing, CharacterColumn) {
    Chip chip(8192, 0);
    // The probe covers control bytes, the printable bounds 0x20 and 0x7E, 0x7F, and high bytes.
    // Only 0x20 to 0x7E show as themselves; every other byte shows as '.'.
    const uint8_t probe[16] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF, 0x0A, 0x0D, '0', 'z', '.', ' ', '~', 0x9B};
    std::copy(probe, probe + 16, chip.begin());
    EXPECT_EQ(listing(chip).substr(0, 76),
              "00000000: 00 1F 20 41 7E 7F 80 FF 0A 0D 30 7A 2E 20 7E 9B .. A~.....0z. ~.\r\n");
}

class Ultimax : public MonitorTest {
protected:
    // Only an upper chip is present, so the lower half of the size-header dump reads as 0xFF.
    std::unique_ptr<Cartridge> cartridge() override { return make_ultimax(std::nullopt, HIGH); }
};

TEST_F(Ultimax, SizeHeaderDumpIgnoresExrom) {
    // /GAME low: two chips, the lower one empty.
    EXPECT_EQ(command("ds", 5000), "ds\r\n" + std::string("\x00\x40", 2) + text(Chip(8192, 0xFF)) + "\r\n" +
                                       text(HIGH) + "\r\n> ");
}

class IoStrobes : public MonitorTest {
protected:
    std::unique_ptr<Cartridge> cartridge() override {
        auto cart = make_8k(LOW);
        // The raw pointer is kept before ownership passes to the board, so the test can read the
        // cartridge's recorded strobes; it stays valid while the board holds the cartridge.
        rom = cart.get();
        return cart;
    }
    RomCartridge* rom = nullptr;
};

TEST_F(IoStrobes, AddressPicksLineAndOffsetValuePicksData) {
    // Address bit 8 picks IO2, so 0xDFFF and 0x0100 both go to IO2. The offset is the address's
    // low byte, and the stored value is its low byte too. For example, 57005 is 0xDEAD, giving IO1
    // at offset 0xAD, and 0x1234 stores 0x34.
    struct Case {
        const char* line;
        bool io2;
        uint8_t offset;
        std::optional<uint8_t> data;
    } cases[] = {
        {"io 0xDE00", false, 0x00, std::nullopt}, {"io 0xDFFF 0x12", true, 0xFF, 0x12},
        {"io 0x0100", true, 0x00, std::nullopt},  {"io 0x0005 0x1234", false, 0x05, 0x34},
        {"io 0xDE80 junk", false, 0x80, std::nullopt}, {"io 57005 255", false, 0xAD, 0xFF},
        // Together these give each data line a value pattern of its own.
        {"io 0xDE01 0x55", false, 0x01, 0x55}, {"io 0xDE02 0x33", false, 0x02, 0x33},
        {"io 0xDF03 0x0F", true, 0x03, 0x0F},
    };
    for (const Case& c : cases) {
        rom->strobes.clear();
        EXPECT_EQ(command(c.line), std::string(c.line) + "\r\nOK\r\n> ");
        ASSERT_EQ(rom->strobes.size(), 1u) << c.line;
        EXPECT_EQ(rom->strobes[0].io2, c.io2) << c.line;
        EXPECT_EQ(rom->strobes[0].write, c.data.has_value()) << c.line << ": a store is a write cycle, else a read";
        EXPECT_EQ(rom->strobes[0].offset, c.offset) << c.line;
        EXPECT_EQ(rom->strobes[0].data, c.data) << c.line;
        EXPECT_FALSE(board->mcu().is_output(wiring::DATA[0])) << "bus released after " << c.line;
        // After the strobe, A12 stays high and the address counter is left at the strobe's offset.
        EXPECT_EQ(board->port().lines().address, 0x1000 | c.offset) << "A12 high, counter at the offset";
    }
    rom->strobes.clear();
    // An io with no address is refused with KO.
    EXPECT_EQ(command("io"), "io\r\nKO\r\n> ");
    EXPECT_TRUE(rom->strobes.empty()) << "a refused io strobes nothing";
}

// Flash answers read cycles only: with R/W on PE6 the chips read back; with
// R/W tied low every chip select is a flash write and the bus floats high.
class EasyFlashWiring : public MonitorTest, public testing::WithParamInterface<RwWiring> {
protected:
    // Each bank is two packets in order, /ROML then /ROMH, so bank b's chip sits at index
    // b*2+high.
    CrtContents image = synthetic_image(32, 0, 9);
    std::unique_ptr<Cartridge> cartridge() override { return make_cartridge(image); }
    RwWiring wiring() override { return GetParam(); }
};

TEST_P(EasyFlashWiring, BanksReadBackOnlyWithTheReadWriteWire) {
    bool wired = GetParam() == RwWiring::pe6;
    for (int bank : {0, 37}) {
        // The bank is selected by a store to $DE00.
        command("io 0xDE00 " + std::to_string(bank));
        for (int high = 0; high < 2; ++high) {
            const Chip& chip = image.packets[static_cast<size_t>(bank * 2 + high)].data;
            // Without the read/write wire, every chip select is a write cycle, so each dump reads
            // 0xFF.
            std::string expected = wired ? text(chip) : text(Chip(monitor::CHIP_SIZE, 0xFF));
            EXPECT_EQ(command(high ? "dh" : "dl", 5000), std::string(high ? "dh" : "dl") + "\r\n" + expected + "\r\n> ")
                << "bank " << bank << (high ? " /ROMH" : " /ROML");
        }
    }
    command("io 0xDF05 0x5A");
    // The cartridge model is read directly at offset 5 of IO2, where the io store went.
    EXPECT_EQ(board->cartridge()->read({0x1005, false, false, false, true, false}), std::optional<uint8_t>(0x5A))
        << "the RAM at $DF00 keeps a store in either wiring";
}

INSTANTIATE_TEST_SUITE_P(Wiring, EasyFlashWiring, testing::Values(RwWiring::pe6, RwWiring::tied_low),
                         [](const testing::TestParamInfo<RwWiring>& info) {
                             return info.param == RwWiring::pe6 ? "ReadWriteOnPE6" : "ReadWriteTiedLow";
                         });

}  // namespace
