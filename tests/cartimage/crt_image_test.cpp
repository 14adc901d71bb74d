// The .crt writer and reader, without a board: output paths and header
// names, chip packets laid out as cartconv lays them out, and the file form.
#include <gtest/gtest.h>

#include <array>

#include "chip_pattern.h"
#include "crt_image.h"

using namespace brindle;

namespace {

using testsupport::bytes_of;

// Returns n chips of 8 KiB each, one after another, so chip k starts at k * 0x2000; the EasyFlash
// and encoding tests index the data that way.
std::vector<uint8_t> chips(size_t n) { return testsupport::patterned_chips(n); }

// Only a final ".crt" counts, in any case; names drop folders split by either slash and then the
// extension, except a bare ".crt", which keeps all of its text; 40 N give 32, the cut.
TEST(CrtPaths, ExtensionAndName) {
    EXPECT_TRUE(is_crt_path("a.crt"));
    EXPECT_TRUE(is_crt_path("dir/Game.CRT"));
    EXPECT_TRUE(is_crt_path(".crt"));
    EXPECT_FALSE(is_crt_path("a.bin"));
    EXPECT_FALSE(is_crt_path("crt"));
    EXPECT_FALSE(is_crt_path("a.crt.bin"));
    EXPECT_EQ(crt_name_for("dir/sub/Robocop 2.crt"), "Robocop 2");
    EXPECT_EQ(crt_name_for("C:\\dumps\\Navy Seals.crt"), "Navy Seals");
    EXPECT_EQ(crt_name_for("x.y.crt"), "x.y");
    EXPECT_EQ(crt_name_for(".crt"), ".crt");
    EXPECT_EQ(crt_name_for(std::string(40, 'N') + ".crt"), std::string(32, 'N'));
    // Cut before a character that does not fit whole: "ü" is two bytes, "€" three.
    EXPECT_EQ(fit_crt_name(std::string(31, 'N') + "\xC3\xBC"), std::string(31, 'N'));
    // 30 N plus the three bytes of € make 33, over 32, so € goes with the "!"; below, 29 + 3 = 32
    // fits exactly and only the "!" is cut.
    EXPECT_EQ(fit_crt_name(std::string(30, 'N') + "\xE2\x82\xAC!"), std::string(30, 'N'));
    EXPECT_EQ(fit_crt_name(std::string(29, 'N') + "\xE2\x82\xAC!"), std::string(29, 'N') + "\xE2\x82\xAC");
    // The name is cut after ".crt" is removed: 31 N plus the two bytes of ü make 33, so ü goes.
    EXPECT_EQ(crt_name_for(std::string(31, 'N') + "\xC3\xBC.crt"), std::string(31, 'N'));
    // Nothing an emulator printing the name would act on.
    EXPECT_EQ(fit_crt_name("A\x1b[2JB\aC\nD\tE\x7f\xC3\xBC"), "A [2JB C D E \xC3\xBC");
    // crt_from_dump fits the name it is given in the same way.
    EXPECT_EQ(crt_from_dump(0, std::string(31, 'N') + "\xC3\xBC", std::vector<uint8_t>(0x2000), {{0, 0x8000}}).name,
              std::string(31, 'N'));
}

// Places give each chip's bank and address and an optional size; the two-field places come out as
// 8 KiB packets.
struct LayoutCase {
    const char* name;
    int type;
    std::vector<ChipPlace> places;
    uint8_t exrom, game;
    // Expected packets: bank, address, size.
    std::vector<std::array<unsigned, 3>> packets;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public testing::TestWithParam<LayoutCase> {};

// One 8 KiB chip of data is made for each place, even one of 4 KiB, since a 4 KiB chip is read
// mirrored over 8 KiB.
TEST_P(Layout, HeaderAndPacketsAsCartconvLaysThemOut) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> data = chips(c.places.size());
    CrtContents image = crt_from_dump(c.type, "Name", data, c.places);
    EXPECT_EQ(image.hardware_type, c.type);
    EXPECT_EQ(image.exrom, c.exrom);
    EXPECT_EQ(image.game, c.game);
    ASSERT_EQ(image.packets.size(), c.packets.size());
    for (size_t i = 0; i < c.packets.size(); ++i) {
        EXPECT_EQ(image.packets[i].bank, c.packets[i][0]) << i;
        EXPECT_EQ(image.packets[i].address, c.packets[i][1]) << i;
        EXPECT_EQ(image.packets[i].data.size(), c.packets[i][2]) << i;
    }
}

// For type 0, chips at $8000 and $A000 of one bank merge into one packet (0x2000 + 0x1000 = 0x3000
// for 12 KiB), but $8000 and $E000 stay two. Lines: 8 KiB gives game 1; a chip at $E000 or $F000
// gives exrom 1, game 0. Fun Play keeps the dump's bank order 0, 8, 1.
INSTANTIATE_TEST_SUITE_P(
    Types, Layout,
    testing::Values(
        LayoutCase{"normal_8k", 0, {{0, 0x8000}}, 0, 1, {{0, 0x8000, 0x2000}}},
        LayoutCase{"normal_4k", 0, {{0, 0x8000, 0x1000}}, 0, 1, {{0, 0x8000, 0x1000}}},
        LayoutCase{"normal_16k_one_chip", 0, {{0, 0x8000}, {0, 0xA000}}, 0, 0, {{0, 0x8000, 0x4000}}},
        LayoutCase{"normal_12k", 0, {{0, 0x8000}, {0, 0xA000, 0x1000}}, 0, 0, {{0, 0x8000, 0x3000}}},
        LayoutCase{"ultimax_4k", 0, {{0, 0xF000, 0x1000}}, 1, 0, {{0, 0xF000, 0x1000}}},
        LayoutCase{"ultimax_16k_two_chips", 0, {{0, 0x8000}, {0, 0xE000}}, 1, 0,
                   {{0, 0x8000, 0x2000}, {0, 0xE000, 0x2000}}},
        LayoutCase{"simons_basic_two_chips", 4, {{0, 0x8000}, {0, 0xA000}}, 0, 0,
                   {{0, 0x8000, 0x2000}, {0, 0xA000, 0x2000}}},
        LayoutCase{"super_games_16k_chips", 8, {{0, 0x8000}, {0, 0xA000}, {1, 0x8000}, {1, 0xA000}}, 0, 0,
                   {{0, 0x8000, 0x4000}, {1, 0x8000, 0x4000}}},
        LayoutCase{"fun_play_register_banks", 7, {{0, 0x8000}, {8, 0x8000}, {1, 0x8000}}, 0, 1,
                   {{0, 0x8000, 0x2000}, {8, 0x8000, 0x2000}, {1, 0x8000, 0x2000}}},
        LayoutCase{"zaxxon_4k_and_banks", 18, {{0, 0x8000, 0x1000}, {0, 0xA000}, {1, 0xA000}}, 0, 0,
                   {{0, 0x8000, 0x1000}, {0, 0xA000, 0x2000}, {1, 0xA000, 0x2000}}},
        LayoutCase{"super_snapshot_ultimax_lines", 20, {{0, 0x8000}, {0, 0xA000}}, 1, 0, {{0, 0x8000, 0x4000}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Ocean: 16 banks (128 KiB) start with game 0; 64 banks (512 KiB) start with game 1.
TEST(CrtImage, OceanStartsIn8KModeOnlyAt512K) {
    std::vector<ChipPlace> places(16);
    for (uint16_t i = 0; i < 16; ++i) places[i] = {i, 0x8000};
    EXPECT_EQ(crt_from_dump(5, "", chips(16), places).game, 0);
    places.resize(64);
    for (uint16_t i = 0; i < 64; ++i) places[i] = {i, 0x8000};
    EXPECT_EQ(crt_from_dump(5, "", chips(64), places).game, 1);
}

// The second chip is all $FF and is left out, so the packet after bank 0's $8000 chip is bank 1's
// $8000 chip. Type 19, given the same bytes, keeps all four chips.
TEST(CrtImage, EasyFlashLeavesOutEmptyChipsAndMarksFlash) {
    std::vector<uint8_t> data = chips(4);
    std::fill(data.begin() + 0x2000, data.begin() + 0x4000, 0xFF);  // bank 0 at $A000
    std::vector<ChipPlace> places{{0, 0x8000}, {0, 0xA000}, {1, 0x8000}, {1, 0xA000}};
    CrtContents image = crt_from_dump(32, "", data, places);
    ASSERT_EQ(image.packets.size(), 3u);
    EXPECT_EQ(image.packets[1].bank, 1);
    EXPECT_EQ(image.packets[1].address, 0x8000);
    for (const CrtPacket& p : image.packets) EXPECT_EQ(p.chip_type, 2);
    EXPECT_EQ(crt_from_dump(19, "", data, {{0, 0x8000}, {1, 0x8000}, {2, 0x8000}, {3, 0x8000}}).packets.size(), 4u)
        << "only EasyFlash leaves chips out";
}

// The read's lower 4 KiB is 0x11 and its upper 4 KiB 0x22; a chip at $F000 keeps the upper half,
// one at $8000 the lower.
TEST(CrtImage, FourKiBChipsKeepTheirHalfOfTheMirroredRead) {
    std::vector<uint8_t> data(0x2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i < 0x1000 ? 0x11 : 0x22);
    EXPECT_EQ(crt_from_dump(0, "", data, {{0, 0xF000, 0x1000}}).packets[0].data, std::vector<uint8_t>(0x1000, 0x22));
    EXPECT_EQ(crt_from_dump(0, "", data, {{0, 0x8000, 0x1000}}).packets[0].data, std::vector<uint8_t>(0x1000, 0x11));
}

// Two 8 KiB chips: a 0x40-byte header, then two packets of a 0x10-byte header plus 0x2000 bytes,
// 0x4060 bytes in all.
TEST(CrtImage, EncodesTheFileFormAndReadsItBack) {
    std::vector<uint8_t> data = chips(2);
    CrtContents image = crt_from_dump(4, std::string(40, 'Q'), data, {{0, 0x8000}, {0, 0xA000}});
    std::vector<uint8_t> file = encode_crt(image);
    ASSERT_EQ(file.size(), 0x40 + 2 * (0x10 + 0x2000));
    // The signature, then big-endian header length 0x40, bytes 1 and 0, type 4, exrom and game 0
    // and zeros.
    const uint8_t header[] = {'C', '6', '4', ' ', 'C', 'A', 'R', 'T', 'R', 'I', 'D', 'G', 'E', ' ', ' ', ' ',
                              0, 0, 0, 0x40, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), file.begin()));
    // A 40-character name fills all 32 bytes of the field.
    EXPECT_EQ(std::string(file.begin() + 0x20, file.begin() + 0x40), std::string(32, 'Q')) << "no terminator at 32";
    // The second packet: packet length 0x2010, chip type 0, bank 0, address $A000, size 0x2000,
    // all big-endian.
    const uint8_t chip[] = {'C', 'H', 'I', 'P', 0, 0, 0x20, 0x10, 0, 0, 0, 0, 0xA0, 0, 0x20, 0};
    EXPECT_TRUE(std::equal(std::begin(chip), std::end(chip), file.begin() + 0x40 + 0x2010));
    EXPECT_TRUE(std::equal(data.begin() + 0x2000, data.end(), file.begin() + 0x40 + 0x2010 + 0x10));

    CrtContents back;
    std::string reason;
    ASSERT_TRUE(decode_crt(file, back, reason)) << reason;
    EXPECT_EQ(back.name, std::string(32, 'Q'));
    EXPECT_EQ(back.hardware_type, 4);
    ASSERT_EQ(back.packets.size(), 2u);
    EXPECT_EQ(back.packets[1].data, image.packets[1].data);

    // One byte short, the last packet overruns the file; a bare signature without the rest of the
    // header fails too.
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    EXPECT_FALSE(decode_crt(cut, back, reason));
    EXPECT_NE(reason.find("runs past the end"), std::string::npos) << reason;
    EXPECT_FALSE(decode_crt(bytes_of("C64 CARTRIDGE   "), back, reason));
}

}  // namespace
