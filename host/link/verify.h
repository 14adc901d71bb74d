// Verified reads of a chip: the reads so far, byte by byte.
//
// A bad contact flips a bit of a read byte now and then (at a rate p), on
// its own in each read. Two reads that agree on a byte can both be flipped
// alike: a chance of p * p/8 for each byte (the second flip must take the
// same one of eight bits), about 3e-6 at p = 5e-3, or three wrong bytes in a
// 1 MiB cartridge. So two agreeing reads are not enough once the contact is
// seen to flip at all. A chip is taken:
// - after two reads that agree in every byte: both flipped alike in one byte
//   and nowhere else in either read is at most 2e-6 a chip whatever p is
//   (n p^2/8 e^(-2np) for n = 8192 bytes, largest at p = 1/n);
// - otherwise when every byte has read one value at least three times and
//   at least twice more often than any other value: three reads flipped
//   alike is about p^3/64 (2e-9 at 5e-3, 2e-3 in a whole 1 MiB cartridge),
//   and each read of the true value between them costs a further p/8.
// A byte whose reads keep disagreeing is read again; a byte that read two
// values three times each, neither twice more often than the other, is a
// line that settles on neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brindle {

// Reads of one chip, at most, before a byte that has not settled is given up.
constexpr int MAX_CHIP_READS = 8;

class ChipReads {
public:
    enum class State {
        reading,   // some byte has not settled yet
        agreed,    // every byte has settled
        conflict,  // a byte read two values three times each, neither clearly more
    };

    explicit ChipReads(size_t size) : size_(size) {}
    size_t size() const { return size_; }
    void add(const uint8_t* read);
    State state() const;
    int reads() const { return static_cast<int>(reads_.size()); }
    const std::vector<std::vector<uint8_t>>& all() const { return reads_; }
    // Every read so far the same in every byte (and there are two).
    bool clean() const { return reads_.size() >= 2 && !disagreed_; }

    // The value byte i settled on: -1 none yet, -2 two values three times each.
    int value(size_t i) const;
    // Bytes with no value yet (either kind).
    size_t unsettled() const;
    // Each byte's settled value (once agreed).
    std::vector<uint8_t> agreed() const;
    // Bytes whose first two reads differed, which needed more reads.
    size_t unsettled_at_two() const { return count_and_first(unsettled_).first; }
    size_t first_unsettled_at_two() const { return count_and_first(unsettled_).second; }
    // While reading: bytes not settled yet whose reads differ (the others
    // wait only for another read alike).
    size_t undecided() const;
    size_t first_undecided() const;
    // In conflict: the first such byte and two of its values.
    struct Conflict {
        size_t at = 0;
        uint8_t first = 0, second = 0;
    };
    Conflict conflict() const;

private:
    int settled(size_t i, Conflict* conflict = nullptr) const;
    bool varies(size_t i) const;
    std::pair<size_t, size_t> count_and_first(const std::vector<bool>& flags) const;

    size_t size_;
    std::vector<std::vector<uint8_t>> reads_;
    std::vector<bool> unsettled_;
    bool disagreed_ = false;
};

// How far read_until_agreed reads a chip. Both stop at MAX_CHIP_READS reads.
enum class ReadUntil {
    // Every byte has settled, or one is in conflict: what a dump takes.
    agreed,
    // Every byte has settled, or a read past the third settled none more:
    // identification's reads at power-up, where bytes that nothing drives
    // never settle and are left out of every comparison.
    settled,
};

// Reads a chip again until its reads are as far as until asks. read_again
// gives the bytes of one more read, or nullptr when the board stopped
// answering (false then).
bool read_until_agreed(ChipReads& reads, ReadUntil until, const std::function<const uint8_t*()>& read_again);

// Two chips compared by their reads, each byte by the value it settled on.
// Two chips whose reads differ in more bytes than this differ for certain:
// between two reads of one chip, a contact that flips one byte in a hundred
// (worse than any worth reading through) moves some 160 bytes, never 512.
constexpr size_t SURE_DIFFERENCE = 512;

enum class Compared { same, different, undecided };

// Reads a chip again in the state its reads were made in; empty when it
// cannot be (a bank switched past for good, or bytes that are not a chip's).
using Reread = std::function<bool(std::vector<uint8_t>&)>;

// Whether chips a and b differ in a byte of the pages marked in pages
// (pages.size() of them, over the chip). More than SURE_DIFFERENCE bytes
// that no read of a and read of b agree on is a difference; fewer are read
// again (on each side that can be) until each has settled on both sides:
// one settled on two values is a difference, all settled alike is none.
// Reads that run out first, or no page to compare, leave it undecided.
// False when a read again failed.
bool compare_chips(ChipReads& a, const Reread& again_a, ChipReads& b, const Reread& again_b,
                   const std::vector<bool>& pages, Compared& result);

}  // namespace brindle
