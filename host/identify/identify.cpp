#include "identify.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "crt_image.h"
#include "identify_table.h"
#include "identify_text.h"
#include "line_checks.h"
#include "verify.h"

namespace brindle {

bool operator==(const IoOp& a, const IoOp& b) { return a.address == b.address && a.value == b.value; }

bool parse_power_up_record(const std::string& text, PowerUpRecord& record) {
    record = PowerUpRecord();
    size_t at = 0;
    bool head = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        char g = 0, e = 0, p = 0;
        unsigned address = 0, value = 0;
        char words[2][16] = {};
        if (!head) {
            if (std::sscanf(line.c_str(), "%15s %c%c %15s %c", words[0], &g, &e, words[1], &p) != 5 ||
                std::string(words[0]) != MONITOR_RECORD_LINES || std::string(words[1]) != MONITOR_RECORD_PLUGGED)
                return false;
            record.game = g == '1';
            record.exrom = e == '1';
            record.plugged_in = p == '1';
            head = true;
        } else if (line == MONITOR_RECORD_FULL) {
            record.full = true;
        } else if (std::sscanf(line.c_str(), "w %x %x", &address, &value) == 2) {
            record.accesses.push_back({static_cast<uint16_t>(address), static_cast<int>(value & 0xFF)});
        } else if (std::sscanf(line.c_str(), "r %x", &address) == 1) {
            record.accesses.push_back({static_cast<uint16_t>(address), -1});
        } else {
            return false;
        }
    }
    record.kept = head;
    return head;
}

LineState line_state(int game, int exrom) {
    if (game) return exrom ? LINES_OFF : LINES_8K;
    return exrom ? LINES_ULTIMAX : LINES_16K;
}

namespace {

constexpr size_t PAGE = 256, PAGES = CHIP_SIZE / PAGE;
using Bytes = std::vector<uint8_t>;

// A bad contact flips a bit of a read byte now and then, on its own in each
// read: a chip's value is what its reads settle on, and two chips are
// compared by those values (ChipReads and compare_chips, verify.h). A
// contact worse than this (bytes flipped per byte read, as the reads at
// power-up show it) makes nothing certain.
constexpr double WORST_CONTACT = 1e-2;

bool hits(const IoOp& op, const Hazard& h) {
    if (op.address < h.first || op.address > h.last) return false;
    if (op.value < 0) return !h.write;
    return h.write && (h.mask == 0 || (op.value & h.mask) != 0);
}

// Where identification decides how sure it is: "certain" only when no other
// type, size or state of a registered cartridge gives the same reads. So:
// - a chip that shows the same bytes as another, or a bank switch that shows
//   the bytes of the bank before, may be a coincidence of the ROM's content:
//   a type whose register would have changed what a chip shows stays a
//   candidate when nothing changed, and is ruled out only by a change it
//   cannot make or by the lines;
// - a type whose bank register never changed what a chip shows has not
//   answered, and a type is certain only once it answered as it alone does
//   (or has nothing to answer with);
// - a size is told by every bank the bank register reaches: a ROM that
//   repeats a smaller size in all of them is that smaller cartridge to the
//   C64 and to an emulator;
// - a state an earlier run may have left (a register locked, a cartridge
//   switched off, a one-way switch made) that reads the same leaves the
//   result likely;
// - a comparison a bad contact leaves undecided leaves it likely too.
// Everything else is likely or ambiguous, and only a certain result is
// dumped by brindle -a.
class Run {
public:
    Run(Prober& prober, Identification& result) : prober_(prober), result_(result) {}

    bool go();

private:
    // A chip as power-up showed it, with the pages whose bytes all settled.
    struct Seen {
        Bytes bytes;
        std::vector<bool> stable = std::vector<bool>(PAGES, true);
        ChipReads reads{CHIP_SIZE};  // every read; bytes holds the value each settled on
    };

    bool chip(bool romh, Bytes& bytes) {
        ++result_.chips_read;
        return prober_.chip(romh, bytes);
    }
    bool read(bool romh, ChipReads& reads) {
        Bytes b;
        if (!chip(romh, b)) return false;
        reads.add(b.data());
        return true;
    }
    bool io(const IoOp& op) {
        ++result_.strobes;
        return prober_.io(op);
    }
    bool lines(uint8_t& state) {
        int game = 1, exrom = 1;
        if (!prober_.lines(game, exrom)) return false;
        state = line_state(game, exrom);
        return true;
    }

    // Equal on every page that was stable in both selects' power-up reads,
    // and there is such a page.
    bool equal(const Bytes& a, const Bytes& b, bool romh_a, bool romh_b) const {
        bool compared = false;
        for (size_t p = 0; p < PAGES; ++p) {
            if (!stable(romh_a, p) || !stable(romh_b, p)) continue;
            compared = true;
            if (!std::equal(a.begin() + static_cast<long>(p * PAGE), a.begin() + static_cast<long>((p + 1) * PAGE),
                            b.begin() + static_cast<long>(p * PAGE)))
                return false;
        }
        return compared;
    }
    bool stable(bool romh, size_t page) const { return (romh ? romh_ : roml_).stable[page]; }
    // Every stable byte one value: nothing answers (or a blank chip).
    bool blank(const Bytes& b, bool romh) const {
        int value = -1;
        for (size_t i = 0; i < CHIP_SIZE; ++i) {
            if (!stable(romh, i / PAGE)) continue;
            if (value < 0) value = b[i];
            else if (b[i] != value) return false;
        }
        return true;
    }
    bool halves_equal(const Bytes& b, bool romh) const {
        for (size_t i = 0; i < CHIP_SIZE / 2; ++i)
            if (stable(romh, i / PAGE) && stable(romh, (i + CHIP_SIZE / 2) / PAGE) && b[i] != b[i + CHIP_SIZE / 2])
                return false;
        return true;
    }

    bool power_up();
    bool romh_moved();
    bool probe_loop();
    const ProbeStrobe* next_probe() const;
    Shows expected(const TypeRow& row, const ProbeStrobe& p) const;
    // A change seen rules out a type that makes none; no change seen rules
    // out nothing (the bank switched to may hold the same bytes).
    bool matches(const Shows& e, uint8_t lines, int changed) const {
        return e.lines == lines && (changed != 1 || e.changed != NO) && (changed != 0 || e.changed != MUST);
    }
    // The pages stable in both selects' power-up reads: those compared.
    std::vector<bool> stable_pages(bool romh_a, bool romh_b) const {
        std::vector<bool> pages(PAGES);
        for (size_t p = 0; p < PAGES; ++p) pages[p] = stable(romh_a, p) && stable(romh_b, p);
        return pages;
    }
    bool find_size(const TypeRow& row);
    bool read_record();
    std::string unless_recorded(const std::function<bool(const IoOp&)>& could) const;
    bool nothing_lost(bool& settled);
    bool walk_op(const IoOp& op, bool romh, bool& same);
    bool io_shows_rom(uint8_t pages, int& shows);
    bool plain_twins();
    bool kernal_or_game();
    bool off_ruled_out(const TypeRow& row, bool& ruled_out);
    void keep_banks(const TypeRow& row);
    void look_alikes(const TypeRow& row);
    bool bank(const TypeRow& row, unsigned index, bool romh, ChipReads*& reads);
    Reread reread(const TypeRow& row, unsigned index, bool romh);
    bool select_bank(const TypeRow& row, unsigned index);
    bool run_ops(const std::vector<IoOp>& ops) {
        for (const IoOp& op : ops)
            if (!io(op)) return false;
        return true;
    }
    void note(const std::string& line) { result_.evidence.push_back(line); }
    void doubt(const std::string& why) {
        if (std::find(result_.doubts.begin(), result_.doubts.end(), why) == result_.doubts.end())
            result_.doubts.push_back(why);
    }

    Prober& prober_;
    Identification& result_;
    Seen roml_, romh_;
    uint8_t lines_ = LINES_OFF;
    std::vector<const TypeRow*> candidates_;
    std::vector<const ProbeStrobe*> done_;
    std::vector<std::pair<uint8_t, int>> seen_;  // what each probe in done_ showed
    std::vector<IoOp> made_;  // every strobe so far
    bool responded_ = false;  // the one candidate answered a probe as only it does
    bool romh_by_roml_ = false;  // /ROMH showed another bank once /ROML was read
    uint8_t roml_show_ = ABSENT;  // what /ROML showed at power-up
    PowerUpRecord record_;    // as the board kept it before this run's first strobe
    bool no_io_read_ = false;  // the board's firmware cannot read the I/O area
    std::map<std::pair<unsigned, bool>, ChipReads> banks_;
};

bool Run::read_record() {
    if (!prober_.power_up_record(record_)) return false;
    if (!record_.kept) {
        note("power-up record: the board's firmware keeps none (states an earlier run may have left stay possible)");
        return true;
    }
    std::string text = "power-up record: " + std::to_string(record_.accesses.size()) + " I/O access" +
                       (record_.accesses.size() == 1 ? "" : "es") + " since the board was plugged in";
    if (record_.full) text += ", and more than it holds";
    if (record_.plugged_in) text += "; a cartridge was plugged in while the board was on";
    note(text);
    return true;
}

// Empty when the record shows that no access since power-up could have left
// a state (could says which accesses do); otherwise why not.
std::string Run::unless_recorded(const std::function<bool(const IoOp&)>& could) const {
    if (!record_.kept) return "the board's firmware keeps no record of its accesses since power-up (update it)";
    if (record_.plugged_in) return "a cartridge was plugged in while the board was on, so its registers may hold anything";
    if (record_.full) return "the record of the board's accesses since power-up is full";
    for (const IoOp& op : record_.accesses)
        if (could(op)) return "the board made " + op_text(op) + " since power-up";
    return "";
}

// One strobe of the walk over the banks, and a look at the lines and /ROML
// (or /ROMH): same while both are as at power-up.
bool Run::walk_op(const IoOp& op, bool romh, bool& same) {
    if (!io(op)) return false;
    made_.push_back(op);
    uint8_t now = LINES_OFF;
    if (!lines(now)) return false;
    if (now != lines_) {
        same = false;
        return true;
    }
    ChipReads after(CHIP_SIZE);
    if (!read(romh, after)) return false;
    Compared compared = Compared::undecided;
    if (!compare_chips(after, [this, romh](Bytes& b) { return chip(romh, b); }, (romh ? romh_ : roml_).reads, {},
                       stable_pages(romh, romh), compared))
        return false;
    same = compared == Compared::same;
    return true;
}

// Several candidates, one of them without a register and the others with
// banks that may all hold what bank 0 holds: show every bank their
// registers reach. When each equals bank 0, every candidate would hold the
// same bytes and the dump loses nothing: the type without a register
// stands, and the others are named. A strobe that switches a candidate off
// is made only once every bank of that candidate has shown bank 0's bytes.
bool Run::nothing_lost(bool& settled) {
    settled = false;
    std::vector<const TypeRow*> plain, banked;
    for (const TypeRow* row : candidates_) {
        if (!row->reaches.empty()) banked.push_back(row);
        else if (row->shows.empty() && row->bank_kb == 0) plain.push_back(row);
        else return true;
    }
    if (banked.empty() || plain.empty()) return true;
    bool has_generic = false;
    for (const TypeRow* row : plain) has_generic |= row->type == 0;
    if (!has_generic) return true;
    std::vector<IoOp> ops;
    bool romh = false;
    for (const TypeRow* row : banked) {
        romh |= row->reaches_romh;
        for (const IoOp& op : row->reaches)
            if (std::find(ops.begin(), ops.end(), op) == ops.end()) ops.push_back(op);
    }
    std::vector<bool> done(ops.size(), false);
    auto all_done = [&](const TypeRow& row) {
        for (const IoOp& op : row.reaches)
            if (!done[static_cast<size_t>(std::find(ops.begin(), ops.end(), op) - ops.begin())]) return false;
        return true;
    };
    size_t made = 0;
    for (bool progress = true; progress && made < ops.size();) {
        progress = false;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (done[i]) continue;
            bool safe = true;
            for (const TypeRow* row : candidates_)
                for (const Hazard& h : row->hazards)
                    if (hits(ops[i], h) && (h.one_way || !all_done(*row))) safe = false;
            if (!safe) continue;
            bool same = false;
            if (!walk_op(ops[i], romh, same)) return false;
            done[i] = true;
            ++made;
            progress = true;
            if (!same) {
                note(op_text(ops[i]) + " showed other bytes or lines: the banks differ");
                for (const TypeRow* row : candidates_)
                    for (const Hazard& h : row->hazards)
                        if (!h.one_way && hits(ops[i], h)) result_.power_cycle = true;
                return true;
            }
        }
    }
    // Back to bank 0 for whichever it is.
    for (const TypeRow* row : banked)
        for (const IoOp& op : row->reset) {
            bool safe = true;
            for (const TypeRow* other : candidates_)
                for (const Hazard& h : other->hazards) safe &= !hits(op, h);
            if (safe && !io(op)) return false;
        }
    if (made < ops.size()) return true;
    std::string names;
    for (const TypeRow* row : banked) names += std::string(names.empty() ? "" : ", ") + row->cart->name;
    note("every bank the registers of " + names + " reach shows " + (romh ? "/ROMH" : "/ROML") +
         "'s bytes at power-up (" +
         std::to_string(made) + " strobes): whichever it is, the dump holds the same bytes");
    result_.same_bytes = banked;
    candidates_ = plain;
    settled = true;
    return true;
}

// What the I/O area shows where a type shows /ROML's pages (io_rom's bits):
// shows 1 when it shows them, 0 when it shows $FF (nothing drives it), 2
// when the ROM holds only $FF there (so both look alike), -1 when the
// firmware cannot read the I/O area, a read there is a hazard, or it shows
// something else.
bool Run::io_shows_rom(uint8_t pages, int& shows) {
    shows = -1;
    std::vector<uint16_t> places;
    for (int page = 0; page < 2; ++page) {
        if (!((pages >> page) & 1)) continue;
        size_t base = page == 0 ? 0x1E00 : 0x1F00;
        if (!stable(false, base / PAGE)) return true;
        // Up to eight bytes that are not $FF, spread over the page.
        std::vector<size_t> data;
        for (size_t i = 0; i < PAGE; ++i)
            if (roml_.bytes[base + i] != 0xFF) data.push_back(i);
        const size_t take = std::min<size_t>(8, data.size());
        for (size_t k = 0; k < take; ++k)
            places.push_back(static_cast<uint16_t>(0xDE00 + (page << 8) + data[k * data.size() / take]));
    }
    if (places.empty()) {
        shows = 2;
        return true;
    }
    for (uint16_t address : places)
        for (const TypeRow* r : candidates_)
            for (const Hazard& h : r->hazards)
                if (hits({address, READ}, h)) return true;
    int agree = 0, pulled_up = 0;
    for (uint16_t address : places) {
        int value = -1;
        ++result_.strobes;
        if (!prober_.io_read(address, value)) return false;
        if (value < 0) {
            no_io_read_ = true;
            return true;
        }
        made_.push_back({address, READ});
        const size_t offset = (address & 0x1FF) + 0x1E00;
        agree += value == roml_.bytes[offset];
        pulled_up += value == 0xFF;
    }
    const int n = static_cast<int>(places.size());
    shows = agree == n ? 1 : pulled_up == n ? 0 : -1;
    note("read " + std::to_string(n) + " places of $DE00-$DFFF where /ROML's last pages hold data: " +
         (shows == 1 ? "they show those bytes" : shows == 0 ? "nothing drives them" : "neither those bytes nor nothing"));
    return true;
}

// A plain cartridge and Mikro Assembler hold the same 8 KiB; Mikro
// Assembler shows its last 512 bytes at $DE00-$DFFF as well.
bool Run::plain_twins() {
    const TypeRow *generic = nullptr, *twin = nullptr;
    for (const TypeRow* row : candidates_) {
        if (row->type == 0) generic = row;
        else if (row->io_rom) twin = row;
    }
    if (candidates_.size() != 2 || !generic || !twin) return true;
    int shows = -1;
    if (!io_shows_rom(twin->io_rom, shows)) return false;
    if (shows == 1) {
        candidates_ = {twin};
        responded_ = true;
    } else if (shows == 0) {
        candidates_ = {generic};
    } else if (shows == 2) {
        note(std::string("/ROML's last 512 bytes read $FF, as the I/O area shows them on a ") + twin->cart->name +
             " and where nothing drives it");
        result_.same_bytes.push_back(twin);
        candidates_ = {generic};
    } else {
        candidates_ = {generic};
        doubt(std::string("a ") + twin->cart->name + " reads the same, and shows its last 512 bytes at $DE00-$DFFF, " +
              (no_io_read_ ? "which this board's firmware cannot read (update it)"
                           : "which the reads there did not show clearly (a dirty contact?)"));
    }
    return true;
}

// An 8 KiB Ultimax ROM is a kernal replacement when it holds the kernal's
// jump table ($FF81-$FFF3, a JMP every three bytes) and its reset vector
// points into the ROM; a game otherwise.
bool Run::kernal_or_game() {
    const TypeRow *generic = nullptr, *kernal = nullptr;
    for (const TypeRow* row : candidates_) {
        if (row->type == 0) generic = row;
        else if (row->type == 44) kernal = row;
    }
    if (candidates_.size() != 2 || !generic || !kernal) return true;
    const Bytes& rom = romh_.bytes;
    int jumps = 0, inside = 0;
    for (size_t at = 0x1F81; at <= 0x1FF3; at += 3) {
        uint16_t target = static_cast<uint16_t>(rom[at + 1] | rom[at + 2] << 8);
        jumps += rom[at] == 0x4C || rom[at] == 0x6C;
        inside += rom[at] == 0x4C && target >= 0xE000;
    }
    const uint16_t reset = static_cast<uint16_t>(rom[0x1FFC] | rom[0x1FFD] << 8);
    const bool table = jumps == 39 && inside >= 20 && reset >= 0xE000;
    note(table ? "/ROMH holds the kernal's jump table at $FF81-$FFF3 and its reset vector points into it: a kernal"
               : "/ROMH holds no kernal jump table at $FF81-$FFF3: not a kernal replacement");
    candidates_ = {table ? kernal : generic};
    responded_ = true;
    return true;
}

// /ROMH read again after /ROML: a cartridge whose /ROMH bank follows /ROML
// reads (Zaxxon) shows another bank, more bytes changed than a contact
// flips, and the same bank once more on a third read (a select nothing
// answers reads differently each time). Its first read is then left out.
bool Run::romh_moved() {
    Bytes again;
    if (!chip(true, again)) return false;
    const Bytes& first = romh_.reads.all()[0];
    size_t differ = 0;
    for (size_t i = 0; i < CHIP_SIZE; ++i) differ += first[i] != again[i];
    if (differ > SURE_DIFFERENCE) {
        Bytes third;
        if (!chip(true, third)) return false;
        size_t moved = 0;
        for (size_t i = 0; i < CHIP_SIZE; ++i) moved += third[i] != again[i];
        if (moved <= SURE_DIFFERENCE) {
            romh_by_roml_ = true;
            note("/ROMH showed another bank once /ROML had been read (" + std::to_string(differ) +
                 " bytes changed), and the same on a third read: its bank follows /ROML reads");
            romh_.reads = ChipReads(CHIP_SIZE);
            romh_.reads.add(again.data());
            romh_.reads.add(third.data());
            return true;
        }
        romh_.reads.add(again.data());
        romh_.reads.add(third.data());
        return true;
    }
    romh_.reads.add(again.data());
    return true;
}

bool Run::power_up() {
    if (!lines(lines_)) return false;
    note(std::string("lines at power-up: ") + lines_text(lines_));
    // /ROMH first: a cartridge that banks /ROMH on /ROML reads shows it.
    for (bool romh : {true, false})
        if (!read(romh, (romh ? romh_ : roml_).reads)) return false;
    // Then again while bytes are left that have not settled and reading
    // settles more of them (a bad contact's flips do; bytes that nothing
    // drives do not); a page with such a byte left is not compared, and
    // shows its latest read.
    if (!romh_moved()) return false;
    size_t unstable = 0, reread = 0, flipped = 0, settled = 0;
    for (bool romh : {true, false}) {
        Seen& seen = romh ? romh_ : roml_;
        Bytes again;
        auto read_again = [&]() -> const uint8_t* { return chip(romh, again) ? again.data() : nullptr; };
        if (!read_until_agreed(seen.reads, ReadUntil::settled, read_again)) return false;
        const Bytes& first = seen.reads.all()[0];
        seen.bytes.resize(CHIP_SIZE);
        for (size_t i = 0; i < CHIP_SIZE; ++i) {
            const int value = seen.reads.value(i);
            seen.bytes[i] = static_cast<uint8_t>(value >= 0 ? value : seen.reads.all().back()[i]);
            if (value < 0) {
                seen.stable[i / PAGE] = false;
                continue;
            }
            ++settled;
            for (const Bytes& r : seen.reads.all()) flipped += r[i] != seen.bytes[i];
            reread += first[i] != seen.bytes[i] || seen.reads.all()[1][i] != seen.bytes[i];
        }
        for (size_t p = 0; p < PAGES; ++p) unstable += !seen.stable[p];
    }
    uint8_t roml = blank(roml_.bytes, false) ? ABSENT : halves_equal(roml_.bytes, false) ? HALVES : FULL;
    roml_show_ = roml;
    uint8_t romh = roml != ABSENT && equal(roml_.bytes, romh_.bytes, false, true) ? SAME
                   : blank(romh_.bytes, true)                                   ? ABSENT
                   : halves_equal(romh_.bytes, true)                             ? HALVES
                                                                                  : FULL;
    note(std::string("/ROML shows ") + show_text(roml) + "; /ROMH shows " + show_text(romh));
    result_.roml_at_power_up = roml_.bytes;
    result_.romh_at_power_up = romh_.bytes;
    if (reread)
        note(std::to_string(reread) + " bytes read differently and were read again until each settled on one "
                                      "value (a dirty contact?)");
    // A line broken for good, from the chips' bytes (a 4 KiB chip's halves are its own).
    CheckScope chips_only{false, false, false};
    std::vector<CheckedChip> shown{{roml_.bytes.data(), false, roml == HALVES, "", 0}};
    if (romh != SAME) shown.push_back({romh_.bytes.data(), true, romh == HALVES, "", 0});
    for (const LineFinding& f : check_lines(shown, chips_only)) note((f.failure ? "broken line: " : "warning: ") + f.text);
    if (unstable)
        note(std::to_string(unstable) + " pages of 256 bytes never read alike (nothing drives them, or a bad "
                                        "contact); every comparison leaves them out");
    const size_t reads = static_cast<size_t>(roml_.reads.reads() + romh_.reads.reads());
    if (settled > 0 && static_cast<double>(flipped) * 2 / static_cast<double>(settled * reads) > WORST_CONTACT)
        doubt("the contact flips more than one byte in a hundred: clean the cartridge's contacts and identify again");
    // Two chips with the same bytes may be two chips that hold the same.
    const uint8_t romh_may_be = romh == SAME ? SAME | FULL | HALVES : romh;
    for (const TypeRow& row : type_table())
        if (row.lines == lines_ && (row.roml & roml) && (row.romh & romh_may_be) &&
            row.romh_by_roml == romh_by_roml_)
            candidates_.push_back(&row);
    if (lines_ == LINES_OFF && roml == ABSENT && romh == ABSENT) {
        result_.confidence = Confidence::empty;
        candidates_.clear();
    }
    return true;
}

Shows Run::expected(const TypeRow& row, const ProbeStrobe& p) const {
    for (const Shows& s : row.shows)
        if (s.probe == p.probe) return s;
    return {p.probe, row.lines, NO};
}

// The first probe not yet made that tells two candidates apart and switches
// none off; a one-way one only when no other does.
const ProbeStrobe* Run::next_probe() const {
    for (bool one_way_allowed : {false, true}) {
        for (const ProbeStrobe& p : PROBES) {
            if (std::find(done_.begin(), done_.end(), &p) != done_.end()) continue;
            bool safe = true;
            for (const TypeRow* row : candidates_)
                for (const Hazard& h : row->hazards)
                    if (hits(p.op, h) && (!h.one_way || !one_way_allowed)) safe = false;
            if (!safe) continue;
            for (size_t a = 0; a < candidates_.size(); ++a)
                for (size_t b = a + 1; b < candidates_.size(); ++b) {
                    Shows x = expected(*candidates_[a], p), y = expected(*candidates_[b], p);
                    bool differ = x.lines != y.lines ||
                                  (p.look && x.changed != EITHER && y.changed != EITHER && x.changed != y.changed);
                    if (differ) return &p;
                }
        }
    }
    return nullptr;
}

bool Run::probe_loop() {
    while (candidates_.size() > 1) {
        const ProbeStrobe* p = next_probe();
        if (!p) break;
        done_.push_back(p);
        if (!io(p->op)) return false;
        made_.push_back(p->op);
        uint8_t now = LINES_OFF;
        if (!lines(now)) return false;
        int changed = -1;
        const bool romh = p->romh;
        if (p->look) {
            ChipReads now(CHIP_SIZE);
            if (!read(romh, now)) return false;
            Compared compared = Compared::undecided;
            if (!compare_chips(now, [this, romh](Bytes& b) { return chip(romh, b); }, (romh ? romh_ : roml_).reads,
                               {}, stable_pages(romh, romh), compared))
                return false;
            changed = compared == Compared::undecided ? -1 : compared == Compared::different;
            if (compared == Compared::undecided) doubt(UNDECIDED_TEXT);
        }
        seen_.emplace_back(now, changed);
        result_.sightings.push_back({p->probe, now, changed});
        note(op_text(p->op) + ": " + lines_text(now) +
             (!p->look ? "" : std::string(romh ? "; /ROMH" : "; /ROML") +
                                  (changed < 0 ? " undecided" : changed ? " changed" : " as before")));
        std::vector<const TypeRow*> kept;
        for (const TypeRow* row : candidates_)
            if (matches(expected(*row, *p), now, changed)) kept.push_back(row);
        candidates_ = kept;
        // Back to the state at power-up for each candidate the probe moved.
        std::vector<std::vector<IoOp>> resets;
        for (const TypeRow* row : candidates_) {
            bool moved = false;
            for (const Shows& s : row->shows) moved |= s.probe == p->probe;
            if (!moved) continue;
            if (std::find(resets.begin(), resets.end(), row->reset) == resets.end()) resets.push_back(row->reset);
        }
        for (const auto& reset : resets)
            for (const IoOp& op : reset) {
                bool safe = true;
                for (const TypeRow* row : candidates_)
                    for (const Hazard& h : row->hazards) safe &= !hits(op, h);
                if (safe && !io(op)) return false;
                if (safe) made_.push_back(op);
            }
    }
    return true;
}

bool Run::select_bank(const TypeRow& row, unsigned index) {
    if (row.bank_read) {
        if (index == 0) return true;
        made_.push_back({row.bank_address, READ});
        return io({row.bank_address, READ});
    }
    int value = row.bank_base;
    for (int bit = 0; bit < 7; ++bit)
        if ((index >> bit) & 1) value |= 1 << row.bank_bits[bit];
    made_.push_back({row.bank_address, value});
    return io({row.bank_address, value});
}

// One chip of a bank, read once and kept; a bank's chips are read after
// those of every lower bank a comparison needed (a bank switch may be for
// good). Bank 0 of a type whose switch is for good is what power-up showed.
bool Run::bank(const TypeRow& row, unsigned index, bool romh, ChipReads*& reads) {
    if (row.bank_read && index == 0) {
        reads = romh ? &romh_.reads : &roml_.reads;
        return true;
    }
    auto key = std::make_pair(index, romh);
    auto it = banks_.find(key);
    if (it == banks_.end()) {
        Bytes read;
        if (!select_bank(row, index) || !chip(romh, read)) return false;
        it = banks_.emplace(key, ChipReads(CHIP_SIZE)).first;
        it->second.add(read.data());
    }
    reads = &it->second;
    return true;
}

Reread Run::reread(const TypeRow& row, unsigned index, bool romh) {
    if (row.bank_read && index == 0) return {};
    return [this, &row, index, romh](Bytes& b) { return select_bank(row, index) && chip(romh, b); };
}

// The size, from every bank the bank field reaches: the smallest size whose
// banks repeat in all of them (a field that wraps), or past which every
// bank reads $FF (a chip not fitted).
bool Run::find_size(const TypeRow& row) {
    result_.size_kb = row.sizes_kb.front();
    if (row.size_rule != SizeRule::period && row.size_rule != SizeRule::blank_tail) return true;
    const unsigned top = row.sizes_kb.back() / row.bank_kb;
    const bool two = row.bank_kb == 16;
    // A difference the contact leaves undecided counts as one: the larger size keeps every byte.
    auto same = [&](unsigned i, unsigned j, bool& equal_banks) {
        for (bool romh : {false, true}) {
            if (romh && !two) break;
            ChipReads *a = nullptr, *b = nullptr;
            Compared compared = Compared::undecided;
            if (!bank(row, j, romh, b) || !bank(row, i, romh, a) ||
                !compare_chips(*a, reread(row, i, romh), *b, reread(row, j, romh), stable_pages(romh, romh), compared))
                return false;
            if (compared == Compared::undecided) doubt(UNDECIDED_TEXT);
            if (compared != Compared::same) {
                equal_banks = false;
                return true;
            }
        }
        equal_banks = true;
        return true;
    };
    auto range = [](unsigned first, unsigned last) {
        return first + 1 == last ? "bank " + std::to_string(first)
                                 : "banks " + std::to_string(first) + "-" + std::to_string(last - 1);
    };
    for (size_t k = 0; k + 1 < row.sizes_kb.size(); ++k) {
        const unsigned n = row.sizes_kb[k] / row.bank_kb;
        bool fits = true;
        unsigned i = n;
        for (; fits && i < top; ++i) {
            if (row.size_rule == SizeRule::period) {
                if (!same(i, i - n, fits)) return false;
            } else {
                for (bool romh : {false, true}) {
                    if (romh && !two) break;
                    ChipReads* b = nullptr;
                    ChipReads erased(CHIP_SIZE);
                    const Bytes ff(CHIP_SIZE, 0xFF);
                    erased.add(ff.data());
                    erased.add(ff.data());
                    Compared compared = Compared::undecided;
                    if (!bank(row, i, romh, b) ||
                        !compare_chips(*b, reread(row, i, romh), erased, {}, stable_pages(romh, romh), compared))
                        return false;
                    if (compared == Compared::undecided) doubt(UNDECIDED_TEXT);
                    if (compared != Compared::same) fits = false;
                }
            }
        }
        if (fits) {
            note(row.size_rule == SizeRule::period
                     ? range(n, top) + " repeat " + range(0, n) + ": " + std::to_string(row.sizes_kb[k]) + " KiB"
                     : range(n, top) + " read $FF (no chip there): " + std::to_string(row.sizes_kb[k]) + " KiB");
            result_.size_kb = row.sizes_kb[k];
            // A switch for good that showed nothing new may have been made
            // before: a larger cartridge left on its upper banks.
            if (row.bank_read) {
                const std::string why = unless_recorded([&row](const IoOp& op) {
                    for (const Hazard& h : row.hazards)
                        if (h.one_way && hits(op, h)) return true;
                    return false;
                });
                const std::string larger = "a " + std::to_string(row.sizes_kb.back()) + " KiB " + row.cart->name;
                if (why.empty())
                    note("no access since power-up could have switched " + larger + " to its upper banks");
                else
                    doubt(larger + " that an earlier run switched to its upper banks reads the same (" + why +
                          "): unplug the board and plug it in again, and identify again");
            }
            return true;
        }
        --i;
        note(row.size_rule == SizeRule::period
                 ? "bank " + std::to_string(i) + " differs from bank " + std::to_string(i - n) + ": more than " +
                       std::to_string(row.sizes_kb[k]) + " KiB"
                 : "bank " + std::to_string(i) + " holds data: more than " + std::to_string(row.sizes_kb[k]) + " KiB");
        if (row.size_rule == SizeRule::period) responded_ = true;
    }
    result_.size_kb = row.sizes_kb.back();
    note("size: " + std::to_string(result_.size_kb) + " KiB, the largest this type comes in");
    return true;
}

// The banks read for the size, for the dump: those within the size, with
// the reads of the banks that repeat them where the bank field wraps.
void Run::keep_banks(const TypeRow& row) {
    if (row.bank_kb == 0) return;
    const unsigned count = result_.size_kb / row.bank_kb;
    if (row.bank_read)
        for (bool romh : {false, true})
            result_.banks.push_back({0, romh, (romh ? romh_ : roml_).reads.all(), false});
    for (const auto& [key, reads] : banks_) {
        unsigned bank = key.first;
        if (bank >= count) {
            if (row.size_rule != SizeRule::period) continue;
            bank %= count;
        }
        const bool romh = key.second;  // (a lambda may not capture a structured binding before C++20)
        auto same = [&](const Identification::BankChip& c) { return c.bank == bank && c.romh == romh; };
        auto it = std::find_if(result_.banks.begin(), result_.banks.end(), same);
        if (it == result_.banks.end()) it = result_.banks.insert(result_.banks.end(), {bank, romh, {}, true});
        it->reads.insert(it->reads.end(), reads.all().begin(), reads.all().end());
    }
}

void Run::look_alikes(const TypeRow& row) {
    // A plain 16 KiB cartridge with 4 KiB on /ROML is what a Zaxxon shows
    // once a /ROML read has left its second /ROMH bank in.
    if (row.type == 0 && lines_ == LINES_16K && roml_show_ == HALVES) {
        const std::string why = "the board's reads of /ROML are not recorded";
        doubt("a Zaxxon whose /ROML was read since power-up reads the same (" + why +
              "): if it may be one, unplug the board and plug it in again, and identify again");
    }
    // No register to hide: its banks follow /ROML, as the reads showed.
    if (row.romh_by_roml) return;
    if (!row.shows.empty() || row.bank_kb != 0 || roml_.bytes.empty()) return;
    // Both chips answer: the two cartridges above show a bank on each.
    if (blank(roml_.bytes, false) || blank(romh_.bytes, true)) return;
    for (const LookAlike& l : look_alike_states()) {
        if (!(l.lines & lines_)) continue;
        const std::string why = unless_recorded([&l](const IoOp& op) { return hits(op, l.made_by); });
        if (why.empty())
            note("no access since power-up could have made it " + std::string(l.what));
        else
            doubt(std::string(l.what) + " reads the same (" + why +
                  "): if it may be one, unplug the board and plug it in again, and identify again");
    }
}

// Both lines high: the cartridge may be one that an access since power-up
// switched off. A row that shows /ROML's last page at /IO2 tells more: a
// cartridge switched off shows it there only after a write or an /IO1
// access switched it (MACH 5, Warp Speed, the Final Cartridges).
bool Run::off_ruled_out(const TypeRow& row, bool& ruled_out) {
    ruled_out = false;
    int shows = -1;
    if (row.io_rom && !io_shows_rom(row.io_rom, shows)) return false;
    if (shows == 0) {
        doubt(std::string("/IO2 does not show /ROML's last page, as a ") + row.cart->name +
              " shows it: a cartridge switched off reads the same");
        return true;
    }
    std::function<bool(const IoOp&)> could = [](const IoOp&) { return true; };
    if (shows == 1) could = [](const IoOp& op) { return op.value >= 0 || op.address < 0xDF00; };
    const std::string why = unless_recorded(could);
    if (!why.empty()) {
        doubt("a cartridge switched off reads the same (" + why +
              "): if it may be one, unplug the board and plug it in again, and identify again");
        return true;
    }
    note(shows == 1 ? "no write and no /IO1 access since power-up could have switched off a cartridge that shows its "
                      "ROM at /IO2"
                    : "no access since power-up could have switched a cartridge off");
    ruled_out = true;
    return true;
}

bool Run::go() {
    if (!read_record() || !power_up()) return false;
    if (result_.confidence == Confidence::empty) return true;
    if (!probe_loop()) return false;
    if (candidates_.size() > 1) {
        bool settled = false;
        if (!nothing_lost(settled) || !plain_twins() || !kernal_or_game()) return false;
    }
    result_.candidates = candidates_;
    if (candidates_.empty()) {
        result_.confidence = Confidence::unknown;
        return true;
    }
    if (candidates_.size() > 1) {
        result_.confidence = Confidence::ambiguous;
        return true;
    }
    const TypeRow& row = *candidates_.front();
    if (!find_size(row)) return false;
    keep_banks(row);
    look_alikes(row);
    // Back as at power-up where the type allows it.
    if (!banks_.empty() && !run_ops(row.reset)) return false;
    for (const IoOp& op : made_)
        for (const Hazard& h : row.hazards)
            if (h.one_way && hits(op, h)) result_.power_cycle = true;
    // /ROMH stays on the bank the last /ROML read chose.
    if (romh_by_roml_) result_.power_cycle = true;
    // Certain when the type answered a probe as it alone of the types on
    // these lines does, or has nothing to answer with, and nothing above
    // left a doubt; a cartridge with both lines high may be any that came
    // up or was left switched off.
    for (size_t k = 0; k < done_.size(); ++k) {
        bool listed = false;
        for (const Shows& s : row.shows) listed |= s.probe == done_[k]->probe;
        responded_ |= listed && (seen_[k].first != row.lines || seen_[k].second == 1);
    }
    bool alike_off = lines_ == LINES_OFF;
    if (alike_off) {
        bool ruled_out = false;
        if (!off_ruled_out(row, ruled_out)) return false;
        alike_off = !ruled_out;
    }
    bool certain = (responded_ || (row.shows.empty() && !alike_off)) && result_.doubts.empty();
    result_.confidence = certain ? Confidence::certain : Confidence::likely;
    return true;
}

}  // namespace

bool identify(Prober& prober, Identification& result) {
    result = Identification();
    Run run(prober, result);
    return run.go();
}

}  // namespace brindle
