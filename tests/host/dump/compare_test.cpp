// The comparison with a known image (-c), without a board.
#include <gtest/gtest.h>

#include "compare.h"
#include "console_capture.h"
#include "chip_pattern.h"
#include "crt_image.h"
#include "temp_dir.h"

using namespace brindle;

namespace {

using testsupport::bytes_of;

// Gives n patterned chips laid end to end; the tests treat each chip as 8 KiB, so chips(2) is
// 16384 bytes and byte $2A41 lies in chip 2 at offset $0A41.
std::vector<uint8_t> chips(size_t n) { return testsupport::patterned_chips(n); }

// compare_dump against files written in a scratch folder.
class Compare : public testing::Test {
protected:
    // Writes file as "known" in the scratch folder, loads it, then compares dump against it, so
    // the result is -1 when the image cannot be loaded, 1 on a match and 0 on a difference; with
    // no places given, the image is compared as a plain binary.
    Console compare(const std::vector<uint8_t>& file, const std::vector<uint8_t>& dump,
                    const std::vector<ChipPlace>& places = {}) {
        // The bytes pass through a std::string, which keeps NULs and high bytes.
        std::string path = dir_.write("known", std::string(file.begin(), file.end()));
        return capture([&] {
            KnownImage image;
            if (!load_known_image(path, image)) return -1;
            return compare_dump(image, dump, places) ? 1 : 0;
        });
    }
    // The path the image was written to, which compare_dump names in its Matches and Differs
    // lines.
    std::string known() const { return dir_ / "known"; }
    testsupport::TempDir dir_;
};

TEST_F(Compare, BinMatchesAndDiffers) {
    std::vector<uint8_t> dump = chips(2);
    Console c = compare(dump, dump);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.out, "Matches " + known() + ".\n");

    std::vector<uint8_t> file = dump;
    // Bit 4 flipped at $2A41 is chip 2, offset $0A41 (8192 + 2625); the line gives the image's
    // byte as expected and the dump's byte as read.
    file[0x2A41] ^= 0x10;
    c = compare(file, dump);
    EXPECT_EQ(c.result, 0);
    char line[80];
    std::snprintf(line, sizeof line, "  chip 2, offset $0A41: expected $%02X, read $%02X\n", file[0x2A41], dump[0x2A41]);
    EXPECT_EQ(c.out, "Differs from " + known() + ":\n" + line);

    file = dump;
    // The 20 flipped bytes sit at offsets 0, 3, … 57, all in chip 1; cutting the image to 8192
    // bytes then drops chip 2, so the report gives both the size mismatch and the count.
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
    std::vector<uint8_t> file = encode_crt(crt_from_dump(8, "", dump, places));  // two 16 KiB chips
    // The same chips dumped in another order match.
    std::vector<uint8_t> swapped(dump.begin() + 0x4000, dump.end());
    // Bank 1's chips come first here; the places list follows that order, so a match proves chips
    // are paired by bank and address, not by position.
    swapped.insert(swapped.end(), dump.begin(), dump.begin() + 0x4000);
    Console c = compare(file, swapped, {{1, 0x8000}, {1, 0xA000}, {0, 0x8000}, {0, 0xA000}});
    EXPECT_EQ(c.result, 1) << c.out;
    EXPECT_EQ(c.out, "Matches " + known() + ".\n");

    std::vector<uint8_t> bad = dump;
    bad[0x6000 + 5] ^= 0x80;  // chip 4: bank 1 at $A000
    c = compare(file, bad, places);
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  chip 4, offset $0005: expected"), std::string::npos) << c.out;

    // Only three chips are dumped, and the last place is dropped with them, so the image's fourth
    // chip has no partner.
    c = compare(file, std::vector<uint8_t>(dump.begin(), dump.begin() + 0x6000), {places.begin(), places.end() - 1});
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  the image's bank 1 at $A000 was not dumped\n"), std::string::npos) << c.out;
}

TEST_F(Compare, CrtWithoutEmptyEasyFlashChips) {
    std::vector<uint8_t> dump = chips(2);
    // Chip 2 is all $FF; built with 32, the image leaves it out, yet the comparison still matches.
    std::fill(dump.begin() + 0x2000, dump.end(), 0xFF);
    std::vector<ChipPlace> places{{0, 0x8000}, {0, 0xA000}};
    std::vector<uint8_t> file = encode_crt(crt_from_dump(32, "", dump, places));
    EXPECT_EQ(compare(file, dump, places).result, 1);
    // One byte that is not $FF makes chip 2 no longer empty, so its absence from the image becomes
    // a difference.
    dump[0x2000] = 0;
    Console c = compare(file, dump, places);
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.out.find("  chip 2 (bank 0 at $A000) is not in the image\n"), std::string::npos) << c.out;
}

TEST_F(Compare, UnreadableImages) {
    Console c = capture([&] {
        KnownImage image;
        // Loading a missing file fails and names the file on standard error.
        return load_known_image(dir_ / "none.crt", image) ? 1 : 0;
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(c.err.find("none.crt"), std::string::npos) << c.err;
    // Bytes that begin like a .crt signature but end too soon are refused while loading, so
    // compare gives -1 and compare_dump never runs.
    c = compare(bytes_of("C64 CARTRIDGE   short"), chips(1));
    EXPECT_EQ(c.result, -1);
    EXPECT_NE(c.err.find("not a C64 .crt image"), std::string::npos) << c.err;
}

}  // namespace
