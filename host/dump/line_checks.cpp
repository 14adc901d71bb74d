#include "line_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "crt_image.h"
#include "wiring.h"

namespace brindle {

namespace {

// How real content is weighed. Code, tables, text, charsets and graphics
// repeat themselves: fill, a table used twice, a bank that repeats another
// tell nothing about a line. So the checks count evidence that repetition
// does not make:
//  - For the data lines, the different byte values the chips hold. In 6502
//    code every bit takes both levels among the opcodes alone (LDA abs $AD,
//    STA abs $8D, JSR $20, RTS $60, BNE $D0, LDX # $A2), and data repeats the
//    mix. A bit is taken to be 1 or 0 in each different value with even
//    odds, so D values with the bit at one level happen by chance about
//    1 in 2^(D-1). Text, screen codes and tables of small numbers keep bits
//    5-7 at 0 (and those bits alike): for those there a value counts 7/8
//    to one level, (7/8)^(D-1): a chip of text alone, some 60 values,
//    comes out near 1 in 3000, a warning at most, while code with D7 held
//    low (some 128 values) comes out near 1 in 10^7.
//  - For an address line, the byte pairs one address bit apart that hold
//    data (a byte that differs from the byte before it: a run of fill counts
//    once). Two bytes of a chip are alike by chance as often as two values
//    drawn from its own mix are (the sum of the squares of each value's
//    share), and each such pair is counted on its own. But a chip may hold a
//    smaller ROM's bytes twice over (a 4 KiB ROM in an 8 KiB place, which
//    C64 cartridges had, a 2 KiB 2716 more rarely): a chip whose halves
//    are alike is never taken as less likely than 1 in 16 at A12, one whose
//    four 2 KiB blocks are alike than 1 in 64 at A11. Blocks a, a, c, c are
//    no smaller ROM, and no ROM of a C64 cartridge is smaller than 2 KiB:
//    there, and below A11, the bytes alone count.
//  - A select that does not arrive blanks every chip on it, so it is the
//    select that counts: one blank in every chip is a socket left empty,
//    about 1 in 16 (cartridges made in small numbers left sockets empty),
//    and blank chips on a select that holds data elsewhere are banks the
//    cartridge left blank. A bank that holds the same bytes as bank 0 is
//    about 1 in 16 too, each on its own: eight come to 1 in 16^8.
//  - Whole-chip data (character sets, sprites and bitmaps, cells of $00
//    and $FF) is drawn, not computed: pixels two wide or columns left
//    empty keep two bits alike or a bit at one level in every value, rows
//    drawn twice or cells of one value make every byte equal to the one an
//    address bit away. A sound board reads such a chip so. Such data holds
//    few of the byte values, code and its tables nearly all of them (some
//    220 of 256, still most of the 128 a stuck or bridged line leaves): a
//    chip with fewer than two thirds of the values its pattern allows (171
//    of 256 for an address line, 86 of 128 for a data line) counts as such
//    data, and all of them together count for no more than 1 in 16. Only
//    chips varied like code make a finding certain, besides the odds of a
//    smaller ROM read over and over, which hold whatever it holds.
constexpr double HIGH_BITS_SHARE = 0.875;
constexpr double WHOLE_DATA = 1.0 / 16;
constexpr size_t VARIED = 171, VARIED_UNDER_PATTERN = 86;
constexpr double EMPTY_CHIP = 1.0 / 16;
constexpr double MIRROR_A12 = 1.0 / 16, MIRROR_A11 = 1.0 / 64;

const char* const DATA_NAMES[8] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
const char* const ADDRESS_NAMES[13] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6",
                                       "A7", "A8", "A9", "A10", "A11", "A12"};

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Where a line meets the cartridge and the board, from the wiring table.
std::string where(const char* signal) {
    for (const wiring::Wire& w : wiring::WIRES)
        if (same(w.signal, signal))
            return std::string("cartridge contact ") + w.contact + " and the Pro Micro pin labelled " + w.pro_micro;
    for (const wiring::CounterOutput& c : wiring::COUNTER_OUTPUTS)
        if (same(c.signal, signal))
            return std::string("cartridge contact ") + c.contact + " and pin " + c.counter_pin + " of the counter U2";
    return signal;
}

std::string thousands(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string odds_text(double log10_odds) {
    char text[48];
    if (log10_odds > -3) std::snprintf(text, sizeof text, "about 1 in %.0f", std::pow(10.0, -log10_odds));
    else std::snprintf(text, sizeof text, "about 1 in 10^%.0f", std::floor(-log10_odds));
    return text;
}

// Chip numbers as the run counts them (from 1), runs of them as ranges.
std::string chip_list(const std::vector<size_t>& indexes) {
    std::string out;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(indexes[i] + 1);
        if (j > i) out += "-" + std::to_string(indexes[j] + 1);
        i = j + 1;
    }
    return (indexes.size() == 1 ? "chip " : "chips ") + out;
}

bool one_value(const uint8_t* b) {
    return std::all_of(b, b + CHIP_SIZE, [&](uint8_t v) { return v == b[0]; });
}

LineFinding finding(double log10_odds, std::string text) {
    return {log10_odds <= std::log10(FAILURE_ODDS), log10_odds, std::move(text)};
}

class Checks {
public:
    Checks(const std::vector<CheckedChip>& chips, CheckScope scope) : chips_(chips), scope_(scope) {
        for (size_t i = 0; i < chips.size(); ++i) {
            if (one_value(chips[i].bytes)) {
                blank_.push_back(i);
                continue;
            }
            data_.push_back(i);
            bool own[256] = {};
            for (size_t a = 0; a < CHIP_SIZE; ++a) own[chips[i].bytes[a]] = true;
            const size_t distinct = static_cast<size_t>(std::count(own, own + 256, true));
            distinct_.push_back(distinct);
            const bool varied = distinct >= VARIED_UNDER_PATTERN;
            pixel_data_ |= !varied;
            for (int v = 0; v < 256; ++v) {
                seen_[v] |= own[v];
                if (varied) varied_seen_[v] |= own[v];
            }
        }
        values_ = static_cast<size_t>(std::count(seen_, seen_ + 256, true));
        varied_values_ = static_cast<size_t>(std::count(varied_seen_, varied_seen_ + 256, true));
    }

    std::vector<LineFinding> run() {
        if (!data_.empty()) {
            data_lines();
            for (int bit = 12; bit >= 0; --bit) address_line(bit);
        }
        blank_chips();
        if (scope_.banks && !data_.empty()) banks();
        return std::move(found_);
    }

private:
    std::string bytes_with_data() const {
        return thousands(data_.size() * CHIP_SIZE) + " bytes of " +
               (data_.size() == chips_.size() ? std::string(data_.size() == 1 ? "the chip" : "every chip")
                : data_.size() == 1           ? std::string("the one chip that holds data")
                                              : "the " + std::to_string(data_.size()) + " chips that hold data");
    }

    // The odds of the different values all keeping a pattern when each
    // keeps it with share: the values of chips varied like code count each;
    // those only pixel data holds count for WHOLE_DATA at most, together.
    double by_values(double share) const {
        double log_odds = varied_values_ > 1 ? static_cast<double>(varied_values_ - 1) * std::log10(share) : 0;
        const size_t counted = std::max<size_t>(varied_values_, 1);
        if (pixel_data_ && values_ > counted)
            log_odds += std::max(static_cast<double>(values_ - counted) * std::log10(share), std::log10(WHOLE_DATA));
        return log_odds;
    }

    // A data bit of one level in every value: stuck at it, or (at 1) a line
    // with no contact that the board's pull-up holds high. Two bits alike in
    // every value: bridged (the low one wins on a ROM's outputs).
    void data_lines() {
        uint8_t ones = 0xFF, zeros = 0xFF;  // bits 1 (0) in every value
        for (int v = 0; v < 256; ++v)
            if (seen_[v]) {
                ones = static_cast<uint8_t>(ones & v);
                zeros = static_cast<uint8_t>(zeros & ~v);
            }
        for (int bit = 0; bit < 8; ++bit) {
            bool one = ones >> bit & 1, zero = zeros >> bit & 1;
            if (!one && !zero) continue;
            double share = zero && bit >= 5 ? HIGH_BITS_SHARE : 0.5;
            double log_odds = by_values(share);
            if (log_odds > std::log10(WARNING_ODDS)) continue;
            found_.push_back(finding(
                log_odds, std::string(DATA_NAMES[bit]) + " read " + (one ? "1" : "0") + " in all " + bytes_with_data() +
                              " (" + std::to_string(values_) + " different values, " + DATA_NAMES[bit] +
                              " at " + (one ? "1" : "0") + " in each; real content does that " + odds_text(log_odds) +
                              "). Clean the cartridge's contacts, then check the joints at " + where(DATA_NAMES[bit]) +
                              ", which carry " + DATA_NAMES[bit] + "."));
        }
        const uint8_t fixed = static_cast<uint8_t>(ones | zeros);
        for (int a = 0; a < 8; ++a)
            for (int b = a + 1; b < 8; ++b) {
                if ((fixed >> a & 1) || (fixed >> b & 1)) continue;
                bool alike = true;
                for (int v = 0; v < 256 && alike; ++v) alike = !seen_[v] || (v >> a & 1) == (v >> b & 1);
                if (!alike) continue;
                double share = a >= 5 ? HIGH_BITS_SHARE : 0.5;
                double log_odds = by_values(share);
                if (log_odds > std::log10(WARNING_ODDS)) continue;
                found_.push_back(finding(
                    log_odds, std::string(DATA_NAMES[a]) + " and " + DATA_NAMES[b] + " read alike in all " +
                                  bytes_with_data() + " (" + std::to_string(values_) +
                                  " different values; real content does that " + odds_text(log_odds) +
                                  "): they are bridged. Look for solder or a stray strand joining them at " +
                                  where(DATA_NAMES[a]) + " (" + DATA_NAMES[a] + ") and at " + where(DATA_NAMES[b]) +
                                  " (" + DATA_NAMES[b] + ")."));
            }
    }

    // Every byte alike with the byte an address bit away, in every chip that
    // holds data: the line does not change at the cartridge.
    void address_line(int bit) {
        const size_t step = size_t{1} << bit;
        double log_odds = 0, pixel_odds = 0;
        bool pixel = false;
        size_t pairs = 0, chips = 0, paired_blocks = 0;
        for (size_t k = 0; k < data_.size(); ++k) {
            const CheckedChip& c = chips_[data_[k]];
            if (bit == 12 && c.four_kb) continue;  // read twice over by design
            const uint8_t* b = c.bytes;
            size_t counts[256] = {}, informative = 0;
            for (size_t a = 0; a < CHIP_SIZE; ++a) {
                if (a & step) continue;
                if (b[a] != b[a + step]) return;
                if (a > 0 && b[a] == b[a - 1]) continue;
                ++counts[b[a]];
                ++informative;
            }
            double alike = 0;
            for (size_t n : counts) alike += static_cast<double>(n) * static_cast<double>(n);
            alike /= static_cast<double>(informative) * static_cast<double>(informative);
            double by_bytes = static_cast<double>(informative) * std::log10(alike);
            // A smaller ROM read over and over: a 4 KiB one has halves alike,
            // a 2 KiB one four blocks alike. Blocks a, a, c, c (a differs
            // from c) are no smaller ROM: the bytes alone count there.
            // That odds holds for drawn data as for code.
            const bool halves_alike = std::memcmp(b, b + CHIP_SIZE / 2, CHIP_SIZE / 2) == 0;
            const bool smaller_rom = bit == 12 || (bit == 11 && halves_alike);
            if (smaller_rom) by_bytes = std::max(by_bytes, std::log10(bit == 12 ? MIRROR_A12 : MIRROR_A11));
            if (bit == 11 && !halves_alike) ++paired_blocks;
            if (distinct_[k] >= VARIED || smaller_rom) {
                log_odds += by_bytes;
            } else {
                pixel_odds += by_bytes;
                pixel = true;
            }
            pairs += informative;
            ++chips;
        }
        if (pixel) log_odds += std::max(pixel_odds, std::log10(WHOLE_DATA));
        if (chips == 0 || log_odds > std::log10(WARNING_ODDS)) return;
        std::string text = "every byte of " + std::string(chips == 1 ? "the chip" : std::to_string(chips) + " chips") +
                           " that hold" + (chips == 1 ? "s" : "") + " data equals the byte " + thousands(step) +
                           (step == 1 ? " byte away (" : " bytes away (") + ADDRESS_NAMES[bit] + " flipped; " + thousands(pairs) +
                           " such pairs hold data; real content does that " + odds_text(log_odds) + "): " +
                           ADDRESS_NAMES[bit] + " does not change at the cartridge. Clean the cartridge's contacts, "
                           "then check the joints at " + where(ADDRESS_NAMES[bit]) + ", which carry " +
                           ADDRESS_NAMES[bit] + ".";
        if (bit == 12) text += " (A chip that holds a 4 KiB ROM twice over looks the same: a 4 KiB chip is dumped with "
                               "its size, -s 12 or -s 4.)";
        if (paired_blocks)
            text += " (The 2 KiB blocks of " + std::string(paired_blocks == 1 ? "a chip" : std::to_string(paired_blocks) + " chips") +
                    " read a, a, c, c, which no smaller ROM gives.)";
        found_.push_back(finding(log_odds, text));
    }

    // Chips of one value, by select. A select that does not arrive (the
    // pull-ups then hold the bus at $FF) blanks every chip on it at once, so
    // blank chips on a select that holds data elsewhere are the cartridge's
    // own (banks a game smaller than its EPROM left as erased or filled),
    // and a select blank in every chip counts once, as an empty socket
    // does. A dump whose every chip reads one value holds nothing at all.
    void blank_chips() {
        if (blank_.empty()) return;
        if (data_.empty()) {
            if (scope_.empty_dump) nothing_read();
            return;
        }
        if (!scope_.blank_chips) return;
        for (bool romh : {false, true}) {
            std::vector<size_t> these = on_select(blank_, romh);
            if (these.empty() || !on_select(data_, romh).empty()) continue;
            const char* select = romh ? "/ROMH" : "/ROML";
            double log_odds = std::log10(EMPTY_CHIP);
            found_.push_back(finding(
                log_odds, one_value_text(these, select) + "; real content does that " + odds_text(log_odds) +
                              "): an empty socket, or " + select +
                              " does not reach the cartridge. Clean the cartridge's contacts, then check the joints at " +
                              where(select) + ", which carry " + select + "."));
        }
    }

    std::vector<size_t> on_select(const std::vector<size_t>& chips, bool romh) const {
        std::vector<size_t> these;
        for (size_t i : chips)
            if (chips_[i].romh == romh) these.push_back(i);
        return these;
    }

    // "chips 1-8 (/ROML) read one value in all 65,536 bytes ($FF first", to be closed.
    std::string one_value_text(const std::vector<size_t>& these, const char* select) const {
        char value[8];
        std::snprintf(value, sizeof value, "$%02X", chips_[these.front()].bytes[0]);
        return chip_list(these) + " (" + select + ") read one value in all " + thousands(these.size() * CHIP_SIZE) +
               " bytes (" + value + " first";
    }

    // Every chip of one value: no content does that, so the run fails
    // whatever the type. Nothing drove the bus: the cartridge is not seated,
    // or its selects do not reach it.
    void nothing_read() {
        std::string text, joints;
        for (bool romh : {false, true}) {
            std::vector<size_t> these = on_select(blank_, romh);
            if (these.empty()) continue;
            const char* select = romh ? "/ROMH" : "/ROML";
            text += (text.empty() ? "" : ", and ") + one_value_text(these, select) + ")";
            joints += (joints.empty() ? "" : " and at ") + where(select) + " (" + select + ")";
        }
        found_.push_back({true, std::log10(FAILURE_ODDS),
                          text + ": every chip of the dump reads one value, so it holds no content at all and is no "
                                 "dump of the cartridge. Seat the cartridge again and clean its contacts; if it is "
                                 "named again, check the joints at " + joints + "."});
    }

    // Banks that never switched: every chip the definition switched to reads
    // as the first on its select. Otherwise, a second half of the chips that
    // repeats the first: a size given larger than the cartridge's.
    void banks() {
        std::vector<size_t> repeats;
        uint16_t io = 0;
        bool switched = false;
        for (bool romh : {false, true}) {
            const CheckedChip* first = nullptr;
            std::vector<size_t> these;
            bool all = true;
            for (size_t i = 0; i < chips_.size(); ++i) {
                const CheckedChip& c = chips_[i];
                if (c.romh != romh) continue;
                if (!first) {
                    first = &c;
                    continue;
                }
                if (c.bank == first->bank) continue;
                switched = true;
                if (c.io_address) io = c.io_address;
                if (std::memcmp(c.bytes, first->bytes, CHIP_SIZE) != 0 || one_value(c.bytes)) all = false;
                these.push_back(i);
            }
            if (!all) return halves(switched);
            repeats.insert(repeats.end(), these.begin(), these.end());
        }
        if (repeats.empty()) return;
        std::sort(repeats.begin(), repeats.end());
        const char* strobe = (io >> 8) == 0xDF ? "/IO2" : "/IO1";
        double log_odds = static_cast<double>(repeats.size()) * std::log10(EMPTY_CHIP);
        char written[8];
        std::snprintf(written, sizeof written, "$%04X", io);
        found_.push_back(finding(
            log_odds, chip_list(repeats) + ", which the definition switched to with writes to " + written +
                          ", read the same as the first chip on their select in all " +
                          thousands(repeats.size() * CHIP_SIZE) + " bytes (real content does that " +
                          odds_text(log_odds) + "): the bank switch does not reach the cartridge. Check the joints at " +
                          where(strobe) + ", which carry " + strobe + ", and at " + where("R/W") +
                          ", which carry R/W. (A cartridge without banks reads so too: brindle -i tells its type.)"));
    }

    void halves(bool switched) {
        const size_t n = chips_.size();
        if (!switched || n < 2 || n % 2 != 0) return;
        for (size_t i = 0; i < n / 2; ++i)
            if (std::memcmp(chips_[i].bytes, chips_[i + n / 2].bytes, CHIP_SIZE) != 0) return;
        std::vector<size_t> first, second;
        for (size_t i = 0; i < n / 2; ++i) {
            first.push_back(i);
            second.push_back(i + n / 2);
        }
        // Not a broken line but a size: never more than a warning.
        found_.push_back({false, std::log10(WARNING_ODDS),
                          chip_list(second) + " repeat " + chip_list(first) + " byte for byte: the cartridge is likely "
                          "half the size given with -s (brindle -i tells its size), or the line that carries its "
                          "highest bank bit does not reach the bank register."});
    }

    const std::vector<CheckedChip>& chips_;
    CheckScope scope_;
    std::vector<size_t> data_, blank_;
    std::vector<size_t> distinct_;  // the different values of each chip in data_
    bool seen_[256] = {}, varied_seen_[256] = {};  // in every chip that holds data; in those varied like code
    size_t values_ = 0, varied_values_ = 0;
    bool pixel_data_ = false;  // a chip that holds data is not varied like code
    std::vector<LineFinding> found_;
};

}  // namespace

std::vector<LineFinding> check_lines(const std::vector<CheckedChip>& chips, CheckScope scope) {
    return Checks(chips, scope).run();
}

std::vector<LineFinding> check_size(unsigned asked_kb, size_t rom_bytes, int game, int exrom) {
    if (rom_bytes == 0 || rom_bytes >= size_t{asked_kb} * 1024) return {};
    return {{false, std::log10(WARNING_ODDS),
             "-s " + std::to_string(asked_kb) + " asks for " + std::to_string(asked_kb) + " KiB, but the definition read " +
                 thousands(rom_bytes / 1024) + " KiB for the lines the cartridge showed (/GAME " + (game ? "high" : "low") +
                 ", /EXROM " + (exrom ? "high" : "low") + "). If the cartridge holds more, /GAME or /EXROM does not "
                 "reach the board: check the joints at " + where("/GAME") + " (/GAME) and at " + where("/EXROM") +
                 " (/EXROM)."}};
}

bool report_findings(const std::vector<LineFinding>& findings, const std::string& kept_path, bool compared) {
    bool failed = false;
    for (const LineFinding& f : findings) {
        std::FILE* to = f.failure ? stderr : stdout;
        std::fprintf(to, "%s%s\n", f.failure ? "Broken line: " : "Warning: ", f.text.c_str());
        failed |= f.failure;
    }
    std::fflush(stdout);
    if (!failed) return false;
    if (compared) {
        std::fputs("The comparison with the known image decides the run.\n", stderr);
        return false;
    }
    std::fprintf(stderr, "\"%s\" is kept as read, but it is not the cartridge's contents while that line is broken.\n",
                 kept_path.c_str());
    return true;
}

}  // namespace brindle
