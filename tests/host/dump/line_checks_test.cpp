// The checks of the lines on chips made here: the edges of the odds (what
// real content may do by itself, what a broken line does) that the board's
// end-to-end tests do not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "line_checks.h"
#include "link.h"
#include "drawn_data.h"
#include "synthetic.h"

namespace {

using brindle::CheckedChip;
using brindle::LineFinding;

struct Chips {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<CheckedChip> checked;
    // A chip on a select, in a bank (the I/O writes before it).
    void add(std::vector<uint8_t> b, bool romh = false, const std::string& bank = "", bool four_kb = false) {
        bytes.push_back(std::move(b));
        checked.push_back({nullptr, romh, four_kb, bank, static_cast<uint16_t>(bank.empty() ? 0 : 0xDE00)});
    }
    std::vector<LineFinding> check(brindle::CheckScope scope = {}) {
        for (size_t i = 0; i < bytes.size(); ++i) checked[i].bytes = bytes[i].data();
        return brindle::check_lines(checked, scope);
    }
};

std::vector<uint8_t> random_chip(uint32_t seed) { return vboard::random_bytes(brindle::CHIP_SIZE, seed); }

// A bank of text alone: screen codes and PETSCII, no code. Bits 6 and 7 are
// 0 in every byte and so alike; real data banks are like that.
std::vector<uint8_t> text_chip() {
    const std::string words = "THE QUICK BROWN FOX JUMPS OVER 13 LAZY DOGS, SCORE 00450. GAME OVER! 1986 ";
    std::vector<uint8_t> b(brindle::CHIP_SIZE, 0x20);
    for (size_t i = 0; i < 6000; ++i) {
        uint8_t c = static_cast<uint8_t>(words[(i * 7 + i / 75) % words.size()]);
        b[i] = i % 2000 < 1000 ? static_cast<uint8_t>(c & 0x3F) : c;  // screen codes, then PETSCII
    }
    return b;
}

TEST(LineChecks, RandomChipsShowNothing) {
    Chips chips;
    for (uint32_t c = 0; c < 64; ++c) chips.add(random_chip(c), c % 2 == 1, "bank " + std::to_string(c / 2));
    EXPECT_TRUE(chips.check().empty());
}

TEST(LineChecks, TextAloneIsAWarningAtMost) {
    Chips chips;
    chips.add(text_chip());
    for (const LineFinding& f : chips.check()) EXPECT_FALSE(f.failure) << f.text;
}

// A 4 KiB chip is read twice over: its halves are alike by design.
TEST(LineChecks, AFourKbChipsHalvesAreNoFinding) {
    Chips chips;
    std::vector<uint8_t> four = random_chip(1);
    std::copy(four.begin(), four.begin() + 4096, four.begin() + 4096);
    chips.add(random_chip(2));
    chips.add(four, true, "", true);
    EXPECT_TRUE(chips.check().empty());
    chips.checked[1].four_kb = false;
    std::vector<LineFinding> found = chips.check();
    EXPECT_TRUE(found.empty()) << "the other chip's halves differ: A12 changes";
}

// Each bank that repeats bank 0 counts 1 in 16: four are a warning, five
// fail the run.
TEST(LineChecks, BanksThatRepeatCountOneInSixteenEach) {
    for (int repeats : {1, 4, 5}) {
        Chips banks;
        std::vector<uint8_t> first = random_chip(7);
        banks.add(first, false, "0");
        for (int b = 1; b <= repeats; ++b) banks.add(first, false, std::to_string(b));
        std::vector<LineFinding> found = banks.check();
        ASSERT_EQ(found.size(), 1u) << repeats;
        EXPECT_EQ(found[0].failure, repeats >= 5) << repeats << ": " << found[0].text;
    }
}

// Chips of one value. A select that does not arrive blanks every chip on it
// at once, and banks left blank on a select that holds data elsewhere are
// the cartridge's own (a game smaller than its EPROM); a dump that holds no
// data at all is no dump.
TEST(LineChecks, BlankChipsByWhatTheSelectAllows) {
    struct Case {
        const char* what;
        int roml_data, roml_blank, romh_data, romh_blank;  // chips, in banks from 0
        uint8_t blank;
        brindle::CheckScope scope;
        int findings;
        bool failure;
    };
    const brindle::CheckScope dump, easyflash{false, true, true}, identification{false, false, false};
    const Case cases[] = {
        {"Magic Desk 128 KiB, 3 banks used", 3, 13, 0, 0, 0xFF, dump, 0, false},
        {"Magic Desk 64 KiB, 5 banks of $00", 3, 5, 0, 0, 0x00, dump, 0, false},
        {"Ocean 128 KiB, 6 blank", 10, 6, 0, 0, 0xFF, dump, 0, false},
        {"16 KiB banks, /ROMH used in one", 4, 0, 1, 3, 0xFF, dump, 0, false},
        {"16 KiB, /ROMH blank", 1, 0, 0, 1, 0xFF, dump, 1, false},
        {"64 KiB in 16 KiB banks, /ROMH blank in all", 4, 0, 0, 4, 0xFF, dump, 1, false},
        {"256 KiB in 16 KiB banks, /ROMH blank in all", 16, 0, 0, 16, 0xFF, dump, 1, false},
        {"8 KiB of $FF", 0, 1, 0, 0, 0xFF, dump, 1, true},
        {"64 KiB of $FF", 0, 8, 0, 0, 0xFF, dump, 1, true},
        {"16 KiB of $00", 0, 1, 0, 1, 0x00, dump, 1, true},
        {"an EasyFlash of $FF", 0, 8, 0, 8, 0xFF, easyflash, 1, true},
        {"power-up reads of nothing", 0, 1, 0, 1, 0xFF, identification, 0, false},
    };
    for (const Case& c : cases) {
        Chips chips;
        const int banks = std::max(c.roml_data + c.roml_blank, c.romh_data + c.romh_blank);
        for (int b = 0; b < banks; ++b)
            for (bool romh : {false, true}) {
                const int data = romh ? c.romh_data : c.roml_data, blank = romh ? c.romh_blank : c.roml_blank;
                if (b < data) chips.add(random_chip(static_cast<uint32_t>(b * 2 + romh)), romh, std::to_string(b));
                else if (b < data + blank) chips.add(std::vector<uint8_t>(brindle::CHIP_SIZE, c.blank), romh, std::to_string(b));
            }
        std::vector<LineFinding> found = chips.check(c.scope);
        ASSERT_EQ(found.size(), static_cast<size_t>(c.findings)) << c.what << ": " << (found.empty() ? "" : found[0].text);
        if (found.empty()) continue;
        EXPECT_EQ(found[0].failure, c.failure) << c.what << ": " << found[0].text;
        EXPECT_EQ(found[0].text.find("every chip of the dump reads one value") != std::string::npos, c.failure)
            << c.what << ": " << found[0].text;
    }
}

// Types that leave chips empty (EasyFlash) do not count them.
TEST(LineChecks, EmptyChipsOfTypesThatLeaveThem) {
    Chips chips;
    chips.add(random_chip(3));
    for (int c = 0; c < 8; ++c) chips.add(std::vector<uint8_t>(brindle::CHIP_SIZE, 0xFF));
    EXPECT_TRUE(chips.check({false, true}).empty());
}

TEST(LineChecks, ASecondHalfThatRepeatsIsAWarningOnTheSize) {
    Chips chips;
    for (int b = 0; b < 8; ++b) chips.add(random_chip(static_cast<uint32_t>(b % 4)), false, std::to_string(b));
    std::vector<LineFinding> found = chips.check();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].failure);
    EXPECT_EQ(found[0].text, "chips 5-8 repeat chips 1-4 byte for byte: the cartridge is likely half the size given "
                             "with -s (brindle -i tells its size), or the line that carries its highest bank bit does "
                             "not reach the bank register.");
}

// A chip of 2 KiB blocks: a smaller ROM read over and over gives a, a, a, a
// (2 KiB) or a, c, a, c (4 KiB); a, a, c, c is no ROM, but A11 that does
// not change.
TEST(LineChecks, TwoKibBlocksNameA11OnlyWhereNoSmallerRomGivesThem) {
    struct Case {
        const char* blocks;  // which of four random blocks each 2 KiB holds
        bool a11, a12, failure;
    };
    const Case cases[] = {{"aacc", true, false, true}, {"aaaa", true, true, false}, {"acac", false, true, false},
                          {"abcd", false, false, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> chip;
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> block = vboard::random_bytes(2048, static_cast<uint32_t>(c.blocks[k]));
            chip.insert(chip.end(), block.begin(), block.end());
        }
        Chips chips;
        chips.add(chip);
        bool a11 = false, a12 = false, failure = false;
        for (const LineFinding& f : chips.check()) {
            a11 |= f.text.find("A11 does not change") != std::string::npos;
            a12 |= f.text.find("A12 does not change") != std::string::npos;
            failure |= f.failure;
            if (f.text.find("A11 does not change") != std::string::npos && c.failure) {
                EXPECT_NE(f.text.find("read a, a, c, c, which no smaller ROM gives"), std::string::npos) << f.text;
            }
        }
        EXPECT_EQ(a11, c.a11) << c.blocks;
        EXPECT_EQ(a12, c.a12) << c.blocks;
        EXPECT_EQ(failure, c.failure) << c.blocks;
    }
}

// A chip varied like code read through a fault: D0 and D7 bridged (both
// read their AND), or A0 that does not change.
std::vector<uint8_t> bridged(std::vector<uint8_t> b) {
    for (uint8_t& v : b) v = static_cast<uint8_t>((v & 0x7E) | ((v & 1) && (v & 0x80) ? 0x81 : 0));
    return b;
}
std::vector<uint8_t> a0_stuck(std::vector<uint8_t> b) {
    for (size_t a = 0; a < b.size(); a += 2) b[a + 1] = b[a];
    return b;
}

// Whole-chip data is drawn: two bits alike in every byte, cells of one
// value and rows drawn twice read so on a sound board, so such chips never
// make a finding certain; a chip varied like code still does.
TEST(LineChecks, WholeChipDataIsNoCertainFinding) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> chips;
        const char* finding;  // what the first certain finding says; nullptr: none may be certain
    };
    const Case cases[] = {
        {"character sets", {testsupport::charset_chip()}, nullptr},
        {"two chips of character sets", {testsupport::charset_chip(), testsupport::charset_chip()}, nullptr},
        {"cells of $00 and $FF", {testsupport::cells_chip()}, nullptr},
        {"a font drawn twice as tall", {testsupport::tall_font_chip()}, nullptr},
        {"code with D0 and D7 bridged", {bridged(random_chip(5))}, "D0 and D7 read alike"},
        {"character sets and code, D0 and D7 bridged", {testsupport::charset_chip(), bridged(random_chip(5))}, "D0 and D7 read alike"},
        {"code with A0 that does not change", {a0_stuck(random_chip(6))}, "A0 does not change"},
        {"cells and code, A0 that does not change", {testsupport::cells_chip(), a0_stuck(random_chip(6))}, "A0 does not change"},
    };
    for (const Case& c : cases) {
        Chips chips;
        for (const std::vector<uint8_t>& chip : c.chips) chips.add(chip, false, std::to_string(chips.bytes.size()));
        std::string certain;
        for (const LineFinding& f : chips.check())
            if (f.failure && certain.empty()) certain = f.text;
        if (!c.finding) {
            EXPECT_EQ(certain, "") << c.what;
        } else {
            EXPECT_NE(certain.find(c.finding), std::string::npos) << c.what << ": " << certain;
        }
    }
}

}  // namespace
