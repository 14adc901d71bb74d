#include "verify.h"

#include <algorithm>

namespace brindle {

void ChipReads::add(const uint8_t* read) {
    reads_.emplace_back(read, read + size_);
    if (reads_.size() != 2) return;
    unsettled_.assign(size_, false);
    for (size_t i = 0; i < size_; ++i) unsettled_[i] = reads_[0][i] != reads_[1][i];
}

int ChipReads::settled(size_t i, Conflict* conflict) const {
    int value = -1;
    for (size_t a = 0; a < reads_.size(); ++a) {
        uint8_t v = reads_[a][i];
        if (v == value) continue;
        bool twice = false;
        for (size_t b = a + 1; b < reads_.size() && !twice; ++b) twice = reads_[b][i] == v;
        if (!twice) continue;
        if (value >= 0) {
            if (conflict) *conflict = {i, static_cast<uint8_t>(value), v};
            return -2;
        }
        value = v;
    }
    return value;
}

ChipReads::State ChipReads::state() const {
    bool undecided = false;
    for (size_t i = 0; i < size_; ++i) {
        int v = settled(i);
        if (v == -2) return State::conflict;
        undecided = undecided || v == -1;
    }
    return undecided ? State::reading : State::agreed;
}

std::vector<uint8_t> ChipReads::agreed() const {
    std::vector<uint8_t> chip(size_);
    for (size_t i = 0; i < size_; ++i) chip[i] = static_cast<uint8_t>(std::max(settled(i), 0));
    return chip;
}

size_t ChipReads::undecided() const {
    size_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += settled(i) == -1;
    return n;
}

size_t ChipReads::first_undecided() const {
    for (size_t i = 0; i < size_; ++i)
        if (settled(i) == -1) return i;
    return size_;
}

ChipReads::Conflict ChipReads::conflict() const {
    Conflict found;
    for (size_t i = 0; i < size_; ++i)
        if (settled(i, &found) == -2) break;
    return found;
}

std::pair<size_t, size_t> ChipReads::count_and_first(const std::vector<bool>& flags) const {
    size_t count = static_cast<size_t>(std::count(flags.begin(), flags.end(), true));
    size_t first = static_cast<size_t>(std::find(flags.begin(), flags.end(), true) - flags.begin());
    return {count, first};
}

}  // namespace brindle
