/*
 * Decides, byte by byte, what a chip holds from repeated reads that may disagree. ChipReads keeps
 * every read, and settled() is the one rule turning a byte's reads into a value, undecided (-1) or
 * conflict (-2). Every query calls settled() afresh; between calls only disagreed_ and the
 * first-two-reads flags are kept. read_until_agreed pulls more reads through a callback until that
 * rule is met. compare_chips applies it to two chips' reads and rereads either side as needed.
 */
#include "verify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace brindle {

void ChipReads::add(const uint8_t* read) {
    reads_.emplace_back(read, read + size_);
    // Each read is compared with the first only. Once any byte of any later read differs, every
    // byte needs the three-read rule in settled, even bytes that always read alike.
    if (reads_.size() > 1 && std::memcmp(reads_.front().data(), read, size_) != 0) disagreed_ = true;
    if (reads_.size() != 2) return;
    // Built only at the second read, so unsettled_ is empty before it and unchanged afterwards.
    unsettled_.assign(size_, false);
    for (size_t i = 0; i < size_; ++i) unsettled_[i] = reads_[0][i] != reads_[1][i];
}

// The odds behind these counts are in verify.h.
int ChipReads::settled(size_t i, Conflict* conflict) const {
    if (reads_.size() < 2) return -1;
    // With no disagreement ever, every read equals the first, so two identical reads settle each
    // byte.
    if (!disagreed_) return reads_[0][i];
    // Each value this byte read and how often; a byte reads few values.
    uint8_t values[MAX_CHIP_READS * 4] = {};
    int counts[MAX_CHIP_READS * 4] = {};
    size_t kinds = 0;
    for (const std::vector<uint8_t>& read : reads_) {
        size_t k = 0;
        while (k < kinds && values[k] != read[i]) ++k;
        if (k == kinds) {
            if (kinds == sizeof values) break;
            values[kinds] = read[i];
            counts[kinds++] = 0;
        }
        ++counts[k];
    }
    // best is the most frequent value, the first seen on a tie; second is the next most frequent,
    // or kinds when the byte read only one value.
    size_t best = 0, second = kinds;
    for (size_t k = 1; k < kinds; ++k)
        if (counts[k] > counts[best]) best = k;
    for (size_t k = 0; k < kinds; ++k)
        if (k != best && (second == kinds || counts[k] > counts[second])) second = k;
    const int runner_up = second == kinds ? 0 : counts[second];
    // This needs three reads of the value and a lead of two. Reads 5,5,5,7 settle on 5. Reads
    // 5,5,5,7,7 stay -1, since 3 is less than 2+2. Reads 5,5,5,7,7,7 become a conflict below.
    if (counts[best] >= 3 && counts[best] >= runner_up + 2) return values[best];
    // Two values about as often, three times or more each: a line that
    // settles on neither. (Among many reads, as identification's repeated
    // banks give, a flip may come three times; the margin still settles it.)
    if (runner_up >= 3) {
        if (conflict) *conflict = {i, values[best], values[second]};
        return -2;
    }
    return -1;
}

int ChipReads::value(size_t i) const { return settled(i); }

size_t ChipReads::unsettled() const {
    size_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += settled(i) < 0;
    return n;
}

ChipReads::State ChipReads::state() const {
    if (reads_.size() < 2) return State::reading;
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
    // Bytes without a settled value come out as 0, so the result means something only in
    // State::agreed.
    for (size_t i = 0; i < size_; ++i) chip[i] = static_cast<uint8_t>(std::max(settled(i), 0));
    return chip;
}

bool ChipReads::varies(size_t i) const {
    for (const std::vector<uint8_t>& read : reads_)
        if (read[i] != reads_[0][i]) return true;
    return false;
}

size_t ChipReads::undecided() const {
    size_t n = 0;
    // A byte whose reads all match but that lacks a third read is not counted, since one more
    // alike read settles it.
    for (size_t i = 0; i < size_; ++i) n += settled(i) == -1 && varies(i);
    return n;
}

size_t ChipReads::first_undecided() const {
    for (size_t i = 0; i < size_; ++i)
        if (settled(i) == -1 && varies(i)) return i;
    return size_;
}

ChipReads::Conflict ChipReads::conflict() const {
    // Stays all zero when no byte is in conflict.
    Conflict found;
    for (size_t i = 0; i < size_; ++i)
        if (settled(i, &found) == -2) break;
    return found;
}

std::pair<size_t, size_t> ChipReads::count_and_first(const std::vector<bool>& flags) const {
    size_t count = static_cast<size_t>(std::count(flags.begin(), flags.end(), true));
    // first equals flags.size() when no flag is set; before the second read the flags are empty,
    // giving 0 and 0.
    size_t first = static_cast<size_t>(std::find(flags.begin(), flags.end(), true) - flags.begin());
    return {count, first};
}

bool read_until_agreed(ChipReads& reads, ReadUntil until, const std::function<const uint8_t*()>& read_again) {
    // With fewer than two reads every byte counts as unsettled, so left starts at size; before
    // starts at SIZE_MAX so that the first progress test passes.
    size_t left = until == ReadUntil::settled ? reads.unsettled() : 0, before = SIZE_MAX;
    auto more = [&] {
        if (reads.reads() >= MAX_CHIP_READS) return false;
        if (until == ReadUntil::agreed) return reads.state() == ChipReads::State::reading;
        // Settled mode reads on through the third read, then only while the last read lowered the
        // unsettled count. For example, 10 after the third read and 4 after the fourth continue; 4
        // again after the fifth stops.
        return left > 0 && (reads.reads() < 3 || left < before);
    };
    while (more()) {
        const uint8_t* read = read_again();
        if (!read) return false;
        reads.add(read);
        if (until == ReadUntil::settled) {
            before = left;
            left = reads.unsettled();
        }
    }
    // Also true when the read cap or a conflict ended the reading; only a failed read gives false.
    return true;
}

namespace {

// Some read of a and some read of b agree on byte i. Bytes that differ read
// apart every time (unless a flip took one to the other's value: p/8 a read,
// which matters only where two chips differ in a byte or two).
bool read_alike(const ChipReads& a, const ChipReads& b, size_t i) {
    for (const std::vector<uint8_t>& x : a.all())
        for (const std::vector<uint8_t>& y : b.all())
            if (x[i] == y[i]) return true;
    return false;
}

}  // namespace

bool compare_chips(ChipReads& a, const Reread& again_a, ChipReads& b, const Reread& again_b,
                   const std::vector<bool>& pages, Compared& result) {
    // pages.size() must divide size evenly so that i / page stays a valid index into pages.
    const size_t size = a.size(), page = size / pages.size();
    for (;;) {
        size_t differing = 0, compared = 0;
        bool settled_apart = false, unknown_a = false, unknown_b = false;
        for (size_t i = 0; i < size; ++i) {
            if (!pages[i / page]) continue;
            ++compared;
            int va = a.value(i), vb = b.value(i);
            if (va >= 0 && vb >= 0) {
                settled_apart |= va != vb;
                continue;
            }
            // A byte on which some read of each side agrees is not counted as a difference, even
            // while neither side has settled it.
            if (read_alike(a, b, i)) continue;
            if (++differing > SURE_DIFFERENCE) {
                result = Compared::different;
                return true;
            }
            unknown_a |= va < 0;
            unknown_b |= vb < 0;
        }
        if (compared == 0) {
            result = Compared::undecided;
            return true;
        }
        // Any byte settled on both sides to different values decides the chips differ. Otherwise
        // differing == 0 means same, even with bytes left unsettled.
        if (settled_apart) {
            result = Compared::different;
            return true;
        }
        if (differing == 0) {
            result = Compared::same;
            return true;
        }
        // A side is read again only if it has an unmatched unsettled byte, a reread function and
        // fewer than MAX_CHIP_READS reads.
        bool more_a = unknown_a && again_a && a.reads() < MAX_CHIP_READS;
        bool more_b = unknown_b && again_b && b.reads() < MAX_CHIP_READS;
        if (!more_a && !more_b) {
            result = Compared::undecided;
            return true;
        }
        for (auto [more, reads, again] : {std::tuple{more_a, &a, &again_a}, std::tuple{more_b, &b, &again_b}}) {
            if (!more) continue;
            std::vector<uint8_t> read;
            // The vector a Reread fills must hold at least size bytes, since add copies that many.
            if (!(*again)(read)) return false;
            reads->add(read.data());
        }
    }
}

}  // namespace brindle
