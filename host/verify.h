// Verified reads of a chip: the reads so far, byte by byte. A chip is taken
// when every byte has read the same value in two reads and no byte has read
// two different values twice each; a contact that flips a bit now and then
// moves a few bytes in each read, and each byte settles on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindle {

class ChipReads {
public:
    enum class State {
        reading,   // some byte has no two reads that agree yet
        agreed,    // every byte has, and none has two values twice
        conflict,  // a byte read two values twice each: no further read settles it
    };

    explicit ChipReads(size_t size) : size_(size) {}
    void add(const uint8_t* read);
    State state() const;
    int reads() const { return static_cast<int>(reads_.size()); }

    // Each byte's value read twice (once agreed).
    std::vector<uint8_t> agreed() const;
    // Bytes whose first two reads differed, which needed more reads.
    size_t unsettled_at_two() const { return count_and_first(unsettled_).first; }
    size_t first_unsettled_at_two() const { return count_and_first(unsettled_).second; }
    // While reading: bytes without two reads that agree.
    size_t undecided() const;
    size_t first_undecided() const;
    // In conflict: the first such byte and two of its values.
    struct Conflict {
        size_t at = 0;
        uint8_t first = 0, second = 0;
    };
    Conflict conflict() const;

private:
    // The value byte i read at least twice: -1 none, -2 two such values.
    int settled(size_t i, Conflict* conflict = nullptr) const;
    std::pair<size_t, size_t> count_and_first(const std::vector<bool>& flags) const;

    size_t size_;
    std::vector<std::vector<uint8_t>> reads_;
    std::vector<bool> unsettled_;
};

}  // namespace brindle
