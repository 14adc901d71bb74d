// Checksums, the .crt writer and reader, and the comparison with a known
// image, without a board.
#include <gtest/gtest.h>

#include <array>

#include "checksum.h"
#include "compare.h"
#include "console_capture.h"
#include "crt_image.h"
#include "temp_dir.h"

using namespace brindle;

namespace {

// Copies the string's bytes without any terminator, so "abc" gives three bytes.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// n chips of 8 KiB, each filled with its own pattern.
std::vector<uint8_t> chips(size_t n) {
    std::vector<uint8_t> data(n * 0x2000);
    // Byte i is (i*7 + chip*13 + 1) mod 256. Chip 0 starts with 1 and chip 1 with 0x2000*7 mod 256
    // = 0, plus 13 and 1, which is 14. Every chip differs from its neighbours at each offset, so a
    // chip placed or compared in the wrong slot cannot match by accident.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 0x2000 * 13 + 1);
    return data;
}

// One input with its expected CRC-32 as 8 lowercase hex digits and its SHA-1 as 40.
struct SumCase {
    const char* name;
    std::vector<uint8_t> data;
    const char* crc32;
    const char* sha1;
};

TEST(Checksums, KnownValues) {
    std::vector<uint8_t> counting;
    // 8192 bytes that run 0 to 255 thirty-two times over.
    for (int i = 0; i < 8192; ++i) counting.push_back(static_cast<uint8_t>(i));
    const SumCase cases[] = {
        {"nothing", {}, "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"check string", bytes_of("123456789"), "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {"abc", bytes_of("abc"), "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"empty chip", std::vector<uint8_t>(8192, 0), "d8f49994", "0631457264ff7f8d5fb1edc2c0211992a67c73e6"},
        {"counting chip", counting, "b6675307", "ecca46e1a1d0a6012713b09a870d84f695b6d9b0"},
    };
    // The case name goes with each failure so a mismatch says which input broke.
    for (const SumCase& c : cases) {
        Checksums sums = checksums_of(c.data);
        EXPECT_EQ(sums.crc32, c.crc32) << c.name;
        EXPECT_EQ(sums.sha1, c.sha1) << c.name;
    }
}

// The extension test ignores case, looks only at the last extension, and accepts a bare ".crt".
// The name drops every folder, whether split by "/" or "\", and only the final ".crt". It keeps
// ".crt" whole when nothing else would be left.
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
    // The header's name field holds 32 bytes, so 40 N's come back as 32.
    EXPECT_EQ(crt_name_for(std::string(40, 'N') + ".crt"), std::string(32, 'N'));
    // Cut before a character that does not fit whole: "ü" is two bytes, "€" three.
    EXPECT_EQ(fit_crt_name(std::string(31, 'N') + "\xC3\xBC"), std::string(31, 'N'));
    // 30 N's and the three-byte euro sign make 33 bytes, so the whole character goes and 30 bytes
    // remain.
    EXPECT_EQ(fit_crt_name(std::string(30, 'N') + "\xE2\x82\xAC!"), std::string(30, 'N'));
    // 29 N's and the euro sign make exactly 32 bytes, so only the "!" is dropped.
    EXPECT_EQ(fit_crt_name(std::string(29, 'N') + "\xE2\x82\xAC!"), std::string(29, 'N') + "\xE2\x82\xAC");
    // crt_name_for cuts the same way once the folder and extension are gone.
    EXPECT_EQ(crt_name_for(std::string(31, 'N') + "\xC3\xBC.crt"), std::string(31, 'N'));
    // Nothing an emulator printing the name would act on.
    EXPECT_EQ(fit_crt_name("A\x1b[2JB\aC\nD\tE\x7f\xC3\xBC"), "A [2JB C D E \xC3\xBC");
    // crt_from_dump fits the name it is given too, so callers need not cut it first.
    EXPECT_EQ(crt_from_dump(0, std::string(31, 'N') + "\xC3\xBC", std::vector<uint8_t>(0x2000), {{0, 0x8000}}).name,
              std::string(31, 'N'));
}

struct LayoutCase {
    const char* name;
    int type;
    std::vector<ChipPlace> places;
    // The EXROM and GAME values the header is expected to carry.
    uint8_t exrom, game;
    // Expected packets: bank, address, size.
    std::vector<std::array<unsigned, 3>> packets;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public testing::TestWithParam<LayoutCase> {};

// One 8 KiB chip is made for each place, even for 4 KiB places. The packets' sizes show how much
// of each chip is kept.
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

// A place with no third value acts as an 8 KiB chip here. Adjacent ROML and ROMH in one bank merge
// into a 16 KiB packet for some types and stay apart for others. Packets keep the order the chips
// were dumped in, as the 0, 8, 1 banks show.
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

// 16 banks of 8 KiB (128 KiB) give GAME 0. 64 banks (512 KiB) give GAME 1.
TEST(CrtImage, OceanStartsIn8KModeOnlyAt512K) {
    std::vector<ChipPlace> places(16);
    for (uint16_t i = 0; i < 16; ++i) places[i] = {i, 0x8000};
    EXPECT_EQ(crt_from_dump(5, "", chips(16), places).game, 0);
    places.resize(64);
    for (uint16_t i = 0; i < 64; ++i) places[i] = {i, 0x8000};
    EXPECT_EQ(crt_from_dump(5, "", chips(64), places).game, 1);
}

// Chip 1 (bank 0 at $A000) is all $FF, so EasyFlash drops it. The packet at index 1 is then bank 1
// at $8000.
TEST(CrtImage, EasyFlashLeavesOutEmptyChipsAndMarksFlash) {
    std::vector<uint8_t> data = chips(4);
    std::fill(data.begin() + 0x2000, data.begin() + 0x4000, 0xFF);  // bank 0 at $A000
    std::vector<ChipPlace> places{{0, 0x8000}, {0, 0xA000}, {1, 0x8000}, {1, 0xA000}};
    CrtContents image = crt_from_dump(32, "", data, places);
    ASSERT_EQ(image.packets.size(), 3u);
    EXPECT_EQ(image.packets[1].bank, 1);
    EXPECT_EQ(image.packets[1].address, 0x8000);
    for (const CrtPacket& p : image.packets) EXPECT_EQ(p.chip_type, 2);
    // Type 19 keeps the same all-$FF chip, so four packets remain.
    EXPECT_EQ(crt_from_dump(19, "", data, {{0, 0x8000}, {1, 0x8000}, {2, 0x8000}, {3, 0x8000}}).packets.size(), 4u)
        << "only EasyFlash leaves chips out";
}

// The read gave 8 KiB: $11 in the lower half and $22 in the upper. A 4 KiB chip at $F000 keeps the
// upper half, and one at $8000 keeps the lower half.
TEST(CrtImage, FourKiBChipsKeepTheirHalfOfTheMirroredRead) {
    std::vector<uint8_t> data(0x2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i < 0x1000 ? 0x11 : 0x22);
    EXPECT_EQ(crt_from_dump(0, "", data, {{0, 0xF000, 0x1000}}).packets[0].data, std::vector<uint8_t>(0x1000, 0x22));
    EXPECT_EQ(crt_from_dump(0, "", data, {{0, 0x8000, 0x1000}}).packets[0].data, std::vector<uint8_t>(0x1000, 0x11));
}

// Type 4 keeps ROML and ROMH as two packets. The file is 0x40 bytes of header plus two packets of
// 0x10 + 0x2000 bytes.
TEST(CrtImage, EncodesTheFileFormAndReadsItBack) {
    std::vector<uint8_t> data = chips(2);
    CrtContents image = crt_from_dump(4, std::string(40, 'Q'), data, {{0, 0x8000}, {0, 0xA000}});
    std::vector<uint8_t> file = encode_crt(image);
    ASSERT_EQ(file.size(), 0x40 + 2 * (0x10 + 0x2000));
    // After the 16-byte signature come the header length 0x40, version 1.0, type 4, and EXROM and
    // GAME both 0. Every field is big-endian.
    const uint8_t header[] = {'C', '6', '4', ' ', 'C', 'A', 'R', 'T', 'R', 'I', 'D', 'G', 'E', ' ', ' ', ' ',
                              0, 0, 0, 0x40, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), file.begin()));
    // A 40-character name is cut to 32 and fills the field with no zero after it.
    EXPECT_EQ(std::string(file.begin() + 0x20, file.begin() + 0x40), std::string(32, 'Q')) << "no terminator at 32";
    // "CHIP", a packet length of 0x2010, chip type 0, bank 0, load address $A000 and size $2000,
    // all big-endian. This is the second packet, just past the first one's 0x2010 bytes.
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

    // One byte short makes the last packet's length reach past the file. decode_crt must fail and
    // say so in reason.
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    EXPECT_FALSE(decode_crt(cut, back, reason));
    EXPECT_NE(reason.find("runs past the end"), std::string::npos) << reason;
    // The signature alone, with no room for the rest of the header, is refused.
    EXPECT_FALSE(decode_crt(bytes_of("C64 CARTRIDGE   "), back, reason));
}

// compare_dump against files written in a scratch folder.
class Compare : public testing::Test {
protected:
    Console compare(const std::vector<uint8_t>& file, const std::vector<uint8_t>& dump,
                    const std::vector<ChipPlace>& places = {}) {
        // The known image always goes under the name "known" in the scratch folder. capture's
        // result is -1 when loading fails, 1 on a match and 0 on a difference.
        std::string path = dir_.write("known", std::string(file.begin(), file.end()));
        return capture([&] {
            KnownImage image;
            if (!load_known_image(path, image)) return -1;
            return compare_dump(image, dump, places) ? 1 : 0;
        });
    }
    // The path the messages name, built the same way as the one written.
    std::string known() const { return dir_ / "known"; }
    testsupport::TempDir dir_;
};

TEST_F(Compare, BinMatchesAndDiffers) {
    std::vector<uint8_t> dump = chips(2);
    Console c = compare(dump, dump);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.out, "Matches " + known() + ".\n");

    std::vector<uint8_t> file = dump;
    // Offset 0x2A41 lies in the second 8 KiB chip at 0x2A41 - 0x2000 = $0A41. The report counts
    // chips from 1 and gives offsets within the chip.
    file[0x2A41] ^= 0x10;
    c = compare(file, dump);
    EXPECT_EQ(c.result, 0);
    char line[80];
    // "Expected" is the image's byte and "read" is the dump's.
    std::snprintf(line, sizeof line, "  chip 2, offset $0A41: expected $%02X, read $%02X\n", file[0x2A41], dump[0x2A41]);
    EXPECT_EQ(c.out, "Differs from " + known() + ":\n" + line);

    file = dump;
    // The 20 flips at offsets 0, 3, …, 57 all fall in the first chip. The dump's second chip,
    // beyond the cut image, shows up in the size line and not in the count of 20.
    for (size_t i = 0; i < 20; ++i) file[i * 3] ^= 1;
    file.resize(0x2000);
    c = compare(file, dump);
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  the image holds 8192 bytes, the dump 16384\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  ... 20 differing bytes in all\n"), std::string::npos) << c.out;
}

TEST_F(Compare, CrtMatchesByBankAndAddress) {
    std::vector<uint8_t> dump = chips(4);
    std::vector<ChipPlace> places{{0, 0x8000}, {0, 0xA000}, {1, 0x8000}, {1, 0xA000}};
    // Type 8 merges each bank's two chips, so the file holds two 16 KiB packets.
    std::vector<uint8_t> file = encode_crt(crt_from_dump(8, "", dump, places));  // two 16 KiB chips
    // The same chips dumped in another order match.
    std::vector<uint8_t> swapped(dump.begin() + 0x4000, dump.end());
    swapped.insert(swapped.end(), dump.begin(), dump.begin() + 0x4000);
    // The places follow the swapped order. The comparison matches by bank and address, not by
    // position in the dump.
    Console c = compare(file, swapped, {{1, 0x8000}, {1, 0xA000}, {0, 0x8000}, {0, 0xA000}});
    EXPECT_EQ(c.result, 1) << c.out;
    EXPECT_EQ(c.out, "Matches " + known() + ".\n");

    std::vector<uint8_t> bad = dump;
    // Offset 0x6000 + 5 is byte 5 of the fourth chip.
    bad[0x6000 + 5] ^= 0x80;  // chip 4: bank 1 at $A000
    c = compare(file, bad, places);
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  chip 4, offset $0005: expected"), std::string::npos) << c.out;

    // The last chip is left out of both the dump and the places. The image's 16 KiB bank 1 packet
    // is checked in 8 KiB halves, so its $A000 half is reported as not dumped.
    c = compare(file, std::vector<uint8_t>(dump.begin(), dump.begin() + 0x6000), {places.begin(), places.end() - 1});
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  the image's bank 1 at $A000 was not dumped\n"), std::string::npos) << c.out;
}

TEST_F(Compare, CrtWithoutEmptyEasyFlashChips) {
    std::vector<uint8_t> dump = chips(2);
    // The second chip is all $FF, so the EasyFlash image leaves it out.
    std::fill(dump.begin() + 0x2000, dump.end(), 0xFF);
    std::vector<ChipPlace> places{{0, 0x8000}, {0, 0xA000}};
    std::vector<uint8_t> file = encode_crt(crt_from_dump(32, "", dump, places));
    EXPECT_EQ(compare(file, dump, places).result, 1);
    // Once the dump's chip 2 holds data, it no longer matches the chip the image left out.
    dump[0x2000] = 0;
    Console c = compare(file, dump, places);
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  chip 2 (bank 0 at $A000) is not in the image\n"), std::string::npos) << c.out;
}

TEST_F(Compare, UnreadableImages) {
    Console c = capture([&] {
        KnownImage image;
        // No such file: loading fails and the message on stderr names the path.
        return load_known_image(dir_ / "none.crt", image) ? 1 : 0;
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.err.find("none.crt"), std::string::npos) << c.err;
    // A signature followed by too few bytes loads as no image at all, so the result is -1.
    c = compare(bytes_of("C64 CARTRIDGE   short"), chips(1));
    EXPECT_EQ(c.result, -1);
    EXPECT_NE(c.err.find("not a C64 .crt image"), std::string::npos) << c.err;
}

}  // namespace
