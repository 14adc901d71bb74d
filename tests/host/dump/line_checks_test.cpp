// The checks of the lines on chips made here: the edges of the odds (what
// real content may do by itself, what a broken line does) that the board's
// end-to-end tests do not reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_checks.h"
#include "link.h"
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

// Each chip of one value, or bank that repeats bank 0, counts 1 in 16:
// four are a warning, five fail the run.
TEST(LineChecks, RepeatsCountOneInSixteenEach) {
    for (int repeats : {1, 4, 5}) {
        Chips blank, banks;
        std::vector<uint8_t> first = random_chip(7);
        blank.add(first);
        banks.add(first, false, "0");
        for (int b = 1; b <= repeats; ++b) {
            blank.add(std::vector<uint8_t>(brindle::CHIP_SIZE, 0xFF), true);
            banks.add(first, false, std::to_string(b));
        }
        for (Chips* chips : {&blank, &banks}) {
            std::vector<LineFinding> found = chips->check();
            ASSERT_EQ(found.size(), 1u) << repeats;
            EXPECT_EQ(found[0].failure, repeats >= 5) << repeats << ": " << found[0].text;
        }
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

}  // namespace
