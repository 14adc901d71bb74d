// Verified reads (host/link/verify.h): when a chip's reads settle, how far a chip
// is read again, and two chips compared through a bad contact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify.h"

using namespace brindle;

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// When a chip's reads settle: each case a few reads of a 4-byte chip (each
// read a string of bytes) and what the reads give.
TEST(VerifiedReads, ABytePairFlippedAlikeIsNotTaken) {
    using State = ChipReads::State;
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        State state;
        std::string chip;  // once agreed
    };
    const Case cases[] = {
        {"one read", {"ABCD"}, State::reading, ""},
        {"two alike everywhere", {"ABCD", "ABCD"}, State::agreed, "ABCD"},
        {"a flip: the other bytes wait for a third read", {"ABCD", "ABCE"}, State::reading, ""},
        // Reads 2 and 3 flipped byte 1 alike: two reads of 'X' are not enough.
        {"two reads flipped alike", {"ABCD", "AXCD", "AXCE"}, State::reading, ""},
        {"three of one value, one other", {"ABCD", "AXCE", "ABCD", "ABCD"}, State::agreed, "ABCD"},
        {"three against two", {"ABCD", "AXCD", "AXCD", "ABCD", "ABCD"}, State::reading, ""},
        {"four against two", {"ABCD", "AXCD", "AXCD", "ABCD", "ABCD", "ABCD"}, State::agreed, "ABCD"},
        {"two values three times each", {"ABCD", "AXCD", "AXCD", "ABCD", "ABCD", "AXCD"}, State::conflict, ""},
        // Many reads (a bank identification read again and again): a flip
        // that came three times is outnumbered.
        {"five against three", {"ABCD", "AXCD", "AXCD", "AXCD", "ABCD", "ABCD", "ABCD", "ABCD"}, State::agreed, "ABCD"},
    };
    for (const Case& c : cases) {
        ChipReads reads(4);
        for (const std::string& r : c.reads) reads.add(reinterpret_cast<const uint8_t*>(r.data()));
        EXPECT_EQ(reads.state(), c.state) << c.what;
        if (c.state != State::agreed) continue;
        std::vector<uint8_t> chip = reads.agreed();
        EXPECT_EQ(std::string(chip.begin(), chip.end()), c.chip) << c.what;
    }
}

// How far read_until_agreed reads a 4-byte chip, after its first read, for
// each of the two ways it stops: each case the reads the chip gives in turn
// (the last one again after them) and the reads made in all.
TEST(VerifiedReads, ReadAgainUntilAgreedOrNothingMoreSettles) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        int agreed, settled;  // reads made under ReadUntil::agreed and ReadUntil::settled
    };
    const Case cases[] = {
        {"alike at once", {"ABCD"}, 2, 2},
        // Reads 1-3 settle bytes 0-2; byte 3 settles on the fourth.
        {"a flip", {"ABCD", "ABCE", "ABCD"}, 4, 4},
        // A byte nothing drives: the dump reads on to the last read it
        // may make; identification stops once a read settles none more.
        {"a byte that never settles", {"ABC1", "ABC2", "ABC3", "ABC4", "ABC5", "ABC6", "ABC7", "ABC8", "ABC9"},
         MAX_CHIP_READS, 4},
        {"two values three times each", {"ABCD", "ABCE", "ABCD", "ABCE", "ABCD", "ABCE", "ABCD"}, 6, 4},
    };
    for (const Case& c : cases)
        for (ReadUntil until : {ReadUntil::agreed, ReadUntil::settled}) {
            size_t next = 0;
            std::vector<uint8_t> read;
            auto read_again = [&]() -> const uint8_t* {
                read = bytes_of(c.reads[std::min(next++, c.reads.size() - 1)]);
                return read.data();
            };
            ChipReads reads(4);
            reads.add(read_again());
            ASSERT_TRUE(read_until_agreed(reads, until, read_again)) << c.what;
            EXPECT_EQ(reads.reads(), until == ReadUntil::agreed ? c.agreed : c.settled)
                << c.what << (until == ReadUntil::agreed ? ", until agreed" : ", until settled");
        }
    ChipReads reads(4);
    reads.add(bytes_of("ABCD").data());
    EXPECT_FALSE(read_until_agreed(reads, ReadUntil::agreed, [] { return static_cast<const uint8_t*>(nullptr); }))
        << "a read the board did not answer";
}

// Two chips of 1 KiB in pages of 256 bytes compared: each case a's first
// read (a's true bytes with some changed), what a read again gives, and b's
// bytes (read twice, alike); the result and how often a was read again.
TEST(VerifiedReads, TwoChipsComparedThroughABadContact) {
    std::vector<uint8_t> chip(1024);
    for (size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<uint8_t>(i * 7 + i / 256);
    auto changed = [&](size_t count) {
        std::vector<uint8_t> c = chip;
        for (size_t i = 0; i < count; ++i) c[i] ^= 0x10;
        return c;
    };
    const std::vector<bool> every_page(4, true), no_page(4, false);
    struct Case {
        const char* what;
        std::vector<uint8_t> first, again;  // again empty: a cannot be read again
        std::vector<bool> pages;
        Compared result;
        int rereads;
    };
    const Case cases[] = {
        {"alike", chip, chip, every_page, Compared::same, 0},
        {"three flips in the first read", changed(3), chip, every_page, Compared::same, 1},
        {"three bytes that differ", changed(3), changed(3), every_page, Compared::different, 1},
        {"more bytes than flips make", changed(SURE_DIFFERENCE + 1), changed(SURE_DIFFERENCE + 1), every_page,
         Compared::different, 0},
        {"three bytes that differ, read once", changed(3), {}, every_page, Compared::undecided, 0},
        {"the differing page left out", changed(3), changed(3), {false, true, true, true}, Compared::same, 0},
        {"no page to compare", chip, chip, no_page, Compared::undecided, 0},
    };
    for (const Case& c : cases) {
        ChipReads a(chip.size()), b(chip.size());
        a.add(c.first.data());
        b.add(chip.data());
        b.add(chip.data());
        int rereads = 0;
        Reread again_a;
        if (!c.again.empty())
            again_a = [&](std::vector<uint8_t>& read) {
                ++rereads;
                read = c.again;
                return true;
            };
        Compared result = Compared::undecided;
        ASSERT_TRUE(compare_chips(a, again_a, b, {}, c.pages, result)) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(rereads, c.rereads) << c.what;
    }
    ChipReads a(chip.size()), b(chip.size());
    a.add(changed(3).data());
    b.add(chip.data());
    Compared result = Compared::undecided;
    EXPECT_FALSE(compare_chips(a, [](std::vector<uint8_t>&) { return false; }, b, {}, every_page, result))
        << "a read again the board did not answer";
}
