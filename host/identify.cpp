#include "identify.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>

#include "line_checks.h"
#include "link.h"
#include "verify.h"

namespace brindle {

bool operator==(const IoOp& a, const IoOp& b) { return a.address == b.address && a.value == b.value; }

LineState line_state(int game, int exrom) {
    if (game) return exrom ? LINES_OFF : LINES_8K;
    return exrom ? LINES_ULTIMAX : LINES_16K;
}

namespace {

// Shows::changed: YES where the chip shows another bank (whose bytes may
// be those of the bank before), MUST where it stops answering or shows
// something else whatever the ROM holds.
constexpr uint8_t NO = 0, YES = 1, EITHER = 2, MUST = 3;
constexpr int READ = -1;

// What each probe does, in the order of the Probe enum: a strobe, and what
// is looked at after it: the lines always, /ROML against its power-up bytes
// when look.
struct ProbeStrobe {
    Probe probe;
    IoOp op;
    bool look;
};

constexpr ProbeStrobe PROBES[] = {
    {W_DF00_00, {0xDF00, 0x00}, false}, {R_DF00, {0xDF00, READ}, false},
    {W_DE00_01, {0xDE00, 0x01}, true},  {W_DE00_22, {0xDE00, 0x22}, false},
    {W_DE00_80, {0xDE00, 0x80}, false}, {W_DE03_00, {0xDE03, 0x00}, false},
    {W_DE01_00, {0xDE01, 0x00}, true},  {R_DE01, {0xDE01, READ}, true},
    {W_DE00_02, {0xDE00, 0x02}, true},  {W_DE00_10, {0xDE00, 0x10}, true},
    {W_DE00_00, {0xDE00, 0x00}, false}, {W_DE00_40, {0xDE00, 0x40}, false},
    {W_DF00_04, {0xDF00, 0x04}, false}, {W_DFFF_70, {0xDFFF, 0x70}, false},
    {W_DE02_04, {0xDE02, 0x04}, false}, {R_DE00, {0xDE00, READ}, true},
};

constexpr bool probes_in_order() {
    for (size_t i = 0; i < PROBE_COUNT; ++i)
        if (PROBES[i].probe != i) return false;
    return true;
}
static_assert(sizeof PROBES / sizeof PROBES[0] == PROBE_COUNT && probes_in_order(),
              "PROBES holds one strobe for each Probe, in the enum's order");

// The steps a row is written with: what a hazard or a reset strobe is.
// A write to first-last with a bit of mask set (0: any value) switches the
// cartridge off or locks it: never made while it may be in the slot.
Hazard never_write(uint16_t first, uint16_t last, uint8_t mask) { return {first, last, true, mask, false}; }
// A read of first-last does (or acts as such a write).
Hazard never_read(uint16_t first, uint16_t last) { return {first, last, false, 0, false}; }
// A read of first-last switches for good what the chips read before it
// have shown: made only when nothing else tells the remaining types apart.
Hazard one_way_read(uint16_t first, uint16_t last) { return {first, last, false, 0, true}; }
IoOp write(uint16_t address, uint8_t value) { return {address, value}; }
IoOp read(uint16_t address) { return {address, READ}; }

// A row of the table, written as Row(type, cartconv's name) and a step for
// each thing the type has; a row leaves out what it has none of.
class Row {
public:
    Row(uint16_t type, const char* cartconv) {
        row_.type = type;
        row_.cartconv = cartconv;
    }
    // The sizes this row covers, where fewer than its type comes in.
    Row& sizes(std::vector<unsigned> kb) {
        row_.sizes_kb = std::move(kb);
        return *this;
    }
    // The lines (LineState) and what /ROML and /ROMH show (ChipShow sets)
    // at power-up.
    Row& power_up(uint8_t lines, uint8_t roml, uint8_t romh) {
        row_.lines = lines;
        row_.roml = roml;
        row_.romh = romh;
        return *this;
    }
    // Every probe that does something to it: {probe, lines after it, /ROML changed}.
    Row& probes(std::vector<Shows> shows) {
        row_.shows = std::move(shows);
        return *this;
    }
    // What it cannot take back (never_write, never_read, one_way_read).
    Row& hazards(std::vector<Hazard> hazards) {
        row_.hazards = std::move(hazards);
        return *this;
    }
    // The strobes that put it back as at power-up after a probe moved it.
    Row& reset(std::vector<IoOp> ops) {
        row_.reset = std::move(ops);
        return *this;
    }
    // How its size is told (SizeRule::fixed where the row leaves it out).
    Row& size_by(SizeRule rule) {
        row_.size_rule = rule;
        return *this;
    }
    // Its bank register: banks of bank_kb (8: /ROML, 16: /ROML and /ROMH),
    // the bank number written to address with bank bit n in register bit
    // bits[n], and the bits in base set with every bank.
    Row& banks(unsigned bank_kb, uint16_t address, std::initializer_list<uint8_t> bits, uint8_t base = 0) {
        row_.bank_kb = bank_kb;
        row_.bank_address = address;
        std::copy(bits.begin(), bits.end(), row_.bank_bits);
        row_.bank_base = base;
        return *this;
    }
    // Instead, a read of address moves on from bank 0 to bank 1 for good.
    Row& banks_by_read(unsigned bank_kb, uint16_t address) {
        row_.bank_kb = bank_kb;
        row_.bank_address = address;
        row_.bank_read = true;
        return *this;
    }
    // How a person tells it from the types it may be taken for.
    Row& hint(const char* text) {
        row_.hint = text;
        return *this;
    }
    // The shipped definition that dumps it, where its type has several.
    Row& definition(const char* file) {
        row_.definition = file;
        return *this;
    }
    operator const TypeRow&() const { return row_; }

private:
    TypeRow row_;
};

// The rows with what the types' table holds for them: their type's row, its
// sizes (ascending) and its definition where a row gives none of its own.
std::vector<TypeRow> with_type_facts(std::vector<TypeRow> rows) {
    for (TypeRow& row : rows) {
        for (const CartType& t : cart_types())
            if (std::string_view(t.cartconv) == row.cartconv) row.cart = &t;
        if (!row.cart || row.cart->sizes_kb.empty()) continue;  // a test names the row
        if (row.sizes_kb.empty()) {
            row.sizes_kb = row.cart->sizes_kb;
            std::sort(row.sizes_kb.begin(), row.sizes_kb.end());
        }
        if (!row.definition) row.definition = row.cart->definitions.front();
    }
    return rows;
}

}  // namespace

const std::vector<TypeRow>& type_table() {
    constexpr uint8_t G8 = LINES_8K, G16 = LINES_16K, UMX = LINES_ULTIMAX, OF = LINES_OFF;
    constexpr uint8_t CHIP = FULL | HALVES;
    static const std::vector<TypeRow> table = with_type_facts({
        Row(0, "normal").sizes({8}).power_up(G8, CHIP, ABSENT).size_by(SizeRule::by_chips)
            .hint("a plain 8 KiB game or utility: no banking, no registers"),
        Row(0, "normal").sizes({12}).power_up(G16, CHIP, HALVES).size_by(SizeRule::by_chips)
            .hint("a plain 16 KiB cartridge with 4 KiB on /ROMH"),
        Row(0, "normal").sizes({16}).power_up(G16, CHIP, FULL).size_by(SizeRule::by_chips)
            .hint("a plain 16 KiB cartridge"),
        Row(0, "ulti").sizes({4}).power_up(UMX, ABSENT, HALVES).size_by(SizeRule::by_chips)
            .hint("an Ultimax game of 4 KiB at $F000"),
        Row(0, "ulti").sizes({8}).power_up(UMX, ABSENT, FULL).size_by(SizeRule::by_chips)
            .hint("an Ultimax game (a C64 starts it at once, without the BASIC screen)"),
        Row(0, "ulti").sizes({16}).power_up(UMX, CHIP, CHIP).size_by(SizeRule::by_chips)
            .hint("an Ultimax game of 16 KiB"),
        Row(1, "ar5").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, G16, NO}, {W_DE00_22, OF, EITHER}, {W_DE00_02, OF, NO}, {W_DE00_10, G8, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x04), never_read(0xDE00, 0xDEFF)})
            .reset({write(0xDE00, 0x00)})
            .hint("a freezer with a reset button and a freeze button"),
        Row(9, "ap").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, G16, NO}, {W_DE00_22, G16, EITHER}, {W_DE00_02, OF, NO}, {W_DE00_10, G8, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x04), never_read(0xDE00, 0xDEFF)})
            .reset({write(0xDE00, 0x00)})
            .hint("Nordic Power / Atomic Power freezer"),
        Row(36, "rr").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, G16, MUST}, {W_DE00_22, OF, EITHER}, {W_DE00_02, OF, NO}, {W_DE00_10, G8, EITHER},
                     {W_DE00_80, G8, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x04), never_write(0xDE01, 0xDE01, 0x46)})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::blank_tail).banks(8, 0xDE00, {3, 4, 7})
            .hint("a Retro Replay (flash, USB or network port)"),
        Row(30, "ar4").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, UMX, NO}, {W_DE00_22, OF, EITHER}, {W_DE00_80, UMX, EITHER}, {W_DE03_00, UMX, EITHER},
                     {W_DE01_00, UMX, YES}, {W_DE00_02, OF, YES}, {W_DE00_10, UMX, YES}, {W_DE00_00, UMX, EITHER},
                     {W_DE00_40, UMX, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x04)})
            .reset({write(0xDE00, 0x0B)})
            .hint("Action Replay MK4"),
        Row(35, "ar3").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, OF, NO}, {W_DE00_22, OF, EITHER}, {W_DE00_80, OF, EITHER}, {W_DE03_00, OF, EITHER},
                     {W_DE01_00, OF, YES}, {W_DE00_02, OF, YES}, {W_DE00_10, OF, YES}, {W_DE00_00, OF, EITHER},
                     {W_DE00_40, OF, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x04)})
            .reset({write(0xDE00, 0x09)})
            .hint("Action Replay MK3"),
        Row(5, "ocean").power_up(G8, CHIP, SAME)
            .probes({{W_DE00_01, G8, YES}, {W_DE00_22, G8, EITHER}, {W_DE00_02, G8, YES}, {W_DE00_10, G8, EITHER},
                     {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::period).banks(8, 0xDE00, {0, 1, 2, 3, 4, 5})
            .hint("an Ocean game that starts in 8 KiB mode (Navy Seals, Terminator 2)")
            .definition("ocean_type_b.lua"),
        Row(5, "ocean").sizes({128, 256}).power_up(G16, CHIP, SAME)
            .probes({{W_DE00_01, G16, YES}, {W_DE00_22, G16, EITHER}, {W_DE00_02, G16, YES}, {W_DE00_10, G16, EITHER},
                     {W_DE02_04, G16, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::period).banks(8, 0xDE00, {0, 1, 2, 3, 4, 5})
            .hint("an Ocean game that starts in 16 KiB mode (Robocop 2, Shadow of the Beast)")
            .definition("ocean_type_a.lua"),
        Row(3, "fc3").power_up(G16, CHIP, CHIP)
            .probes({{W_DFFF_70, OF, EITHER}})
            .hazards({never_write(0xDFFF, 0xDFFF, 0x80)})
            .reset({write(0xDFFF, 0x00)})
            .size_by(SizeRule::period).banks(16, 0xDFFF, {0, 1, 2, 3})
            .hint("Final Cartridge III (its desktop at power-up)"),
        Row(4, "simon").power_up(G16, CHIP, CHIP)
            .probes({{R_DE01, G8, NO}, {R_DE00, G8, NO}})
            .reset({write(0xDE00, 0x00)})
            .hint("Simons' BASIC"),
        Row(11, "wl").power_up(G16, CHIP, CHIP)
            .probes({{R_DF00, G8, NO}})
            .hazards({one_way_read(0xDF00, 0xDFFF)})
            .hint("Westermann Learning"),
        Row(13, "fc1").power_up(G16, CHIP, CHIP)
            .probes({{W_DE00_01, OF, NO}, {W_DE00_22, OF, EITHER}, {W_DE00_80, OF, EITHER}, {W_DE03_00, OF, EITHER},
                     {W_DE01_00, OF, NO}, {R_DE01, OF, NO}, {W_DE00_02, OF, NO}, {W_DE00_10, OF, NO},
                     {W_DE00_00, OF, EITHER}, {W_DE00_40, OF, EITHER}, {W_DE02_04, OF, EITHER}, {R_DE00, OF, NO}})
            .reset({write(0xDF00, 0x00)})
            .hint("The Final Cartridge (I or II)"),
        Row(16, "ws").power_up(G16, CHIP, CHIP)
            .probes({{W_DF00_00, OF, EITHER}, {W_DF00_04, OF, EITHER}, {W_DFFF_70, OF, EITHER}})
            .reset({write(0xDE00, 0x00), write(0xDE00, 0x00)})
            .hint("Warp Speed"),
        Row(8, "sg").power_up(G16, CHIP, CHIP)
            .probes({{W_DF00_04, OF, EITHER}})
            .hazards({never_write(0xDF00, 0xDFFF, 0x08)})
            .reset({write(0xDF00, 0x00)})
            .hint("Super Games (four games on one cartridge)"),
        Row(21, "comal").power_up(G16, CHIP, CHIP)
            .probes({{W_DE00_01, G16, YES}, {W_DE00_22, G16, EITHER}, {W_DE00_02, G16, EITHER}, {W_DE00_40, G8, EITHER},
                     {W_DE02_04, G16, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::blank_tail).banks(16, 0xDE00, {0, 1, 2})
            .hint("Comal-80"),
        Row(23, "ross").power_up(G16, CHIP, CHIP)
            .probes({{R_DF00, OF, NO}, {R_DE00, G16, EITHER}, {R_DE01, G16, EITHER}})
            .hazards({one_way_read(0xDE00, 0xDEFF), one_way_read(0xDF00, 0xDFFF)})
            .size_by(SizeRule::period).banks_by_read(16, 0xDE00)
            .hint("ROSS"),
        Row(54, "ks").power_up(G16, CHIP, CHIP)
            .probes({{W_DE00_01, UMX, NO}, {W_DE00_22, UMX, EITHER}, {W_DE00_80, UMX, EITHER}, {W_DE03_00, UMX, EITHER},
                     {W_DE01_00, UMX, NO}, {W_DE00_02, UMX, NO}, {W_DE00_10, UMX, NO}, {W_DE00_00, UMX, EITHER},
                     {W_DE00_40, UMX, EITHER}, {W_DE02_04, UMX, EITHER}})
            .reset({read(0xDE00)})
            .hint("Kingsoft (Business Basic and the like)"),
        Row(19, "md").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, YES}, {W_DE00_22, G8, EITHER}, {W_DE00_80, OF, EITHER}, {W_DE00_02, G8, YES},
                     {W_DE00_10, G8, EITHER}, {W_DE00_40, G8, EITHER}, {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::period).banks(8, 0xDE00, {0, 1, 2, 3, 4, 5, 6})
            .hint("Magic Desk, Domark or HES Australia"),
        Row(7, "fp").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, EITHER}, {W_DE00_22, G8, EITHER}, {W_DE00_10, G8, YES}})
            .reset({write(0xDE00, 0x00)})
            .hint("Fun Play or Power Play"),
        Row(57, "rgcd").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, YES}, {W_DE00_22, G8, EITHER}, {W_DE00_02, G8, YES}, {W_DE02_04, G8, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x08)})
            .reset({write(0xDE00, 0x00)})
            .hint("an RGCD game cartridge"),
        Row(55, "silver").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_22, G8, YES}, {W_DE00_80, G8, YES}, {W_DE00_10, G8, YES}, {W_DE00_40, G8, YES}})
            .reset({write(0xDE00, 0x00)})
            .hint("a Silverrock game (Skaermtrolden Hugo, Guldkorn Expressen)"),
        Row(15, "gs").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE03_00, G8, EITHER}, {W_DE01_00, G8, YES}, {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .hint("C64 Game System or System 3"),
        Row(17, "din").power_up(G8, CHIP, ABSENT)
            .probes({{R_DE01, G8, YES}})
            .reset({read(0xDE00)})
            .hint("a Dinamic game"),
        Row(22, "sb").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE03_00, OF, EITHER}, {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .hint("Structured BASIC"),
        Row(12, "ru").power_up(G8, CHIP, ABSENT)
            .probes({{R_DF00, OF, NO}})
            .reset({read(0xDFC0)})
            .hint("REX Utility"),
        // A capacitor holds its /EXROM low only while and just after it is
        // read: at rest it shows both lines high.
        Row(10, "epyx").power_up(OF, CHIP, ABSENT)
            .hint("Epyx FastLoad, whose /EXROM lets go when the cartridge is not read; or a cartridge that came up "
                  "switched off (a freezer) or that an earlier run switched off (Magic Desk, RGCD and others)"),
        Row(28, "mikro").power_up(G8, CHIP, ABSENT)
            .hint("Mikro Assembler (its name shows at power-up)"),
        Row(51, "mach5").sizes({8}).power_up(G8, FULL, ABSENT)
            .probes({{W_DF00_00, OF, EITHER}, {W_DF00_04, OF, EITHER}, {W_DFFF_70, OF, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::by_chips)
            .hint("MACH 5"),
        Row(51, "mach5").sizes({4}).power_up(G8, HALVES, ABSENT)
            .probes({{W_DF00_00, OF, EITHER}, {W_DF00_04, OF, EITHER}, {W_DFFF_70, OF, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::by_chips)
            .hint("MACH 5 with a 4 KiB ROM"),
        Row(20, "ss5").power_up(UMX, ANY, CHIP)
            .probes({{W_DE00_01, OF, EITHER}, {W_DE00_22, G16, EITHER}, {W_DE00_80, UMX, EITHER},
                     {W_DE00_02, G16, EITHER}, {W_DE00_10, UMX, EITHER}, {W_DE02_04, UMX, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x08)})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::period).banks(16, 0xDE00, {2, 4, 5}, 0x02)
            .hint("Super Snapshot V5"),
        Row(32, "easy").power_up(UMX, ANY, ANY)
            .probes({{W_DE00_01, UMX, EITHER}, {W_DE00_22, UMX, EITHER}, {W_DE00_02, UMX, EITHER},
                     {W_DE00_10, UMX, EITHER}, {W_DE02_04, OF, EITHER}})
            .reset({write(0xDE02, 0x00), write(0xDE00, 0x00)})
            .hint("EasyFlash"),
        Row(44, "exos").power_up(UMX, ABSENT, FULL)
            .hint("an EXOS kernal replacement (the C64 starts with its own start-up screen, BASIC works)"),
    });
    return table;
}

namespace {

constexpr size_t PAGE = 256, PAGES = CHIP_SIZE / PAGE;
using Bytes = std::vector<uint8_t>;

// A bad contact flips a bit of a read byte now and then, on its own in each
// read. A chip's value is what its reads settle on (ChipReads: two reads
// alike in every byte, or each byte three times and twice more often than any
// other value; the odds are in verify.h). Two chips whose reads differ in
// more bytes than this differ for certain: between two reads of one chip, a
// contact that flips one byte in a hundred (worse than any worth reading
// through) moves some 160 bytes, never 512. Fewer differing bytes are read
// again until each has settled on both sides.
constexpr size_t SURE_DIFFERENCE = 512;
// A contact worse than this (bytes flipped per byte read, as the reads at
// power-up show it) makes nothing certain.
constexpr double WORST_CONTACT = 1e-2;

// A chip's reads.
struct Reads {
    ChipReads reads{CHIP_SIZE};
    Reads() = default;
    explicit Reads(const std::vector<Bytes>& all) {
        for (const Bytes& b : all) add(b);
    }
    void add(const Bytes& b) { reads.add(b.data()); }
    const std::vector<Bytes>& all() const { return reads.all(); }
    size_t count() const { return all().size(); }
    // The settled value of byte i: -1 not yet, -2 never.
    int known(size_t i) const { return reads.value(i); }
    // The settled value, or the latest read while there is none.
    int value(size_t i) const {
        int v = known(i);
        return v >= 0 ? v : all().back()[i];
    }
};

// Some read of a and some read of b agree on byte i. Bytes that differ read
// apart every time (unless a flip took one to the other's value: p/8 a read,
// which matters only where two chips differ in a byte or two).
bool read_alike(const Reads& a, const Reads& b, size_t i) {
    for (const Bytes& x : a.all())
        for (const Bytes& y : b.all())
            if (x[i] == y[i]) return true;
    return false;
}
// Reads a chip again in the state it was read in; empty when it cannot be.
using Reread = std::function<bool(Bytes&)>;

bool hits(const IoOp& op, const Hazard& h) {
    if (op.address < h.first || op.address > h.last) return false;
    if (op.value < 0) return !h.write;
    return h.write && (h.mask == 0 || (op.value & h.mask) != 0);
}

std::string op_text(const IoOp& op) {
    char text[40];
    if (op.value < 0) std::snprintf(text, sizeof text, "read $%04X", op.address);
    else std::snprintf(text, sizeof text, "write $%02X to $%04X", op.value, op.address);
    return text;
}

const char* lines_text(uint8_t lines) {
    switch (lines) {
    case LINES_8K: return "8 KiB game (/GAME high, /EXROM low)";
    case LINES_16K: return "16 KiB game (/GAME low, /EXROM low)";
    case LINES_ULTIMAX: return "Ultimax (/GAME low, /EXROM high)";
    default: return "off (/GAME high, /EXROM high)";
    }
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
        Reads reads;  // every read; bytes holds the value each settled on
    };
    enum Compared { SAME_BYTES, DIFFERENT, UNDECIDED };

    bool chip(bool romh, Bytes& bytes) {
        ++result_.chips_read;
        return prober_.chip(romh, bytes);
    }
    bool read(bool romh, Reads& reads) {
        Bytes b;
        if (!chip(romh, b)) return false;
        reads.add(b);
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
    bool probe_loop();
    const ProbeStrobe* next_probe() const;
    Shows expected(const TypeRow& row, const ProbeStrobe& p) const;
    // A change seen rules out a type that makes none; no change seen rules
    // out nothing (the bank switched to may hold the same bytes).
    bool matches(const Shows& e, uint8_t lines, int changed) const {
        return e.lines == lines && (changed != 1 || e.changed != NO) && (changed != 0 || e.changed != MUST);
    }
    bool differ(Reads& a, const Reread& again_a, bool romh_a, Reads& b, const Reread& again_b, bool romh_b,
                Compared& result);
    bool find_size(const TypeRow& row);
    void keep_banks(const TypeRow& row);
    void look_alikes(const TypeRow& row);
    bool bank(const TypeRow& row, unsigned index, bool romh, Reads*& reads);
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
    std::map<std::pair<unsigned, bool>, Reads> banks_;
};

const char* show_text(uint8_t show) {
    switch (show) {
    case ABSENT: return "nothing (every byte one value)";
    case HALVES: return "4 KiB, twice over";
    case SAME: return "the same bytes as /ROML";
    default: return "8 KiB";
    }
}

const char UNDECIDED_TEXT[] =
    "a bad contact left a comparison undecided: clean the cartridge's contacts and identify again";

bool Run::power_up() {
    if (!lines(lines_)) return false;
    note(std::string("lines at power-up: ") + lines_text(lines_));
    // /ROMH first: a cartridge that banks /ROMH on /ROML reads shows it.
    for (bool romh : {true, false})
        if (!read(romh, (romh ? romh_ : roml_).reads)) return false;
    // Then again while bytes are left that have not settled and reading
    // settles more of them (a bad contact's flips do; bytes that nothing
    // drives do not); a page with such a byte left is not compared.
    size_t unstable = 0, reread = 0, flipped = 0, settled = 0;
    for (bool romh : {true, false}) {
        Seen& seen = romh ? romh_ : roml_;
        size_t unknown = CHIP_SIZE, before = 0;
        do {
            before = unknown;
            if (!read(romh, seen.reads)) return false;
            unknown = 0;
            for (size_t i = 0; i < CHIP_SIZE; ++i) unknown += seen.reads.known(i) < 0;
        } while (unknown > 0 && seen.reads.count() < static_cast<size_t>(MAX_CHIP_READS) &&
                 (seen.reads.count() < 3 || unknown < before));
        const Bytes& first = seen.reads.all()[0];
        seen.bytes.resize(CHIP_SIZE);
        for (size_t i = 0; i < CHIP_SIZE; ++i) {
            seen.bytes[i] = static_cast<uint8_t>(seen.reads.value(i));
            if (seen.reads.known(i) < 0) {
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
    CheckScope chips_only{false, false};
    std::vector<CheckedChip> shown{{roml_.bytes.data(), false, roml == HALVES, "", 0}};
    if (romh != SAME) shown.push_back({romh_.bytes.data(), true, romh == HALVES, "", 0});
    for (const LineFinding& f : check_lines(shown, chips_only)) note((f.failure ? "broken line: " : "warning: ") + f.text);
    if (unstable)
        note(std::to_string(unstable) + " pages of 256 bytes never read alike (nothing drives them, or a bad "
                                        "contact); every comparison leaves them out");
    const size_t reads = roml_.reads.count() + romh_.reads.count();
    if (settled > 0 && static_cast<double>(flipped) * 2 / static_cast<double>(settled * reads) > WORST_CONTACT)
        doubt("the contact flips more than one byte in a hundred: clean the cartridge's contacts and identify again");
    // Two chips with the same bytes may be two chips that hold the same.
    const uint8_t romh_may_be = romh == SAME ? SAME | FULL | HALVES : romh;
    for (const TypeRow& row : type_table())
        if (row.lines == lines_ && (row.roml & roml) && (row.romh & romh_may_be)) candidates_.push_back(&row);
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
        if (p->look) {
            Reads now;
            if (!read(false, now)) return false;
            Compared compared = UNDECIDED;
            if (!differ(now, [this](Bytes& b) { return chip(false, b); }, false, roml_.reads, {}, false, compared))
                return false;
            changed = compared == UNDECIDED ? -1 : compared == DIFFERENT;
            if (compared == UNDECIDED) doubt(UNDECIDED_TEXT);
        }
        seen_.emplace_back(now, changed);
        note(op_text(p->op) + ": " + lines_text(now) +
             (!p->look ? "" : changed < 0 ? "; /ROML undecided" : changed ? "; /ROML changed" : "; /ROML as before"));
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
bool Run::bank(const TypeRow& row, unsigned index, bool romh, Reads*& reads) {
    if (row.bank_read && index == 0) {
        reads = romh ? &romh_.reads : &roml_.reads;
        return true;
    }
    auto key = std::make_pair(index, romh);
    auto it = banks_.find(key);
    if (it == banks_.end()) {
        Bytes read;
        if (!select_bank(row, index) || !chip(romh, read)) return false;
        it = banks_.emplace(key, Reads({read})).first;
    }
    reads = &it->second;
    return true;
}

Reread Run::reread(const TypeRow& row, unsigned index, bool romh) {
    if (row.bank_read && index == 0) return {};
    return [this, &row, index, romh](Bytes& b) { return select_bank(row, index) && chip(romh, b); };
}

// Whether chips a and b differ in a byte of the pages both selects showed
// alike at power-up. More than SURE_DIFFERENCE bytes that no read of a and
// read of b agree on is a difference; fewer are read again (on each side
// that can be) until each has settled on both sides: one settled on two
// values is a difference, all settled alike is none. Reads that run out
// first, or no page to compare, leave it undecided.
bool Run::differ(Reads& a, const Reread& again_a, bool romh_a, Reads& b, const Reread& again_b, bool romh_b,
                 Compared& result) {
    for (;;) {
        size_t differing = 0, compared = 0;
        bool settled_apart = false, unknown_a = false, unknown_b = false;
        for (size_t i = 0; i < CHIP_SIZE; ++i) {
            if (!stable(romh_a, i / PAGE) || !stable(romh_b, i / PAGE)) continue;
            ++compared;
            int va = a.known(i), vb = b.known(i);
            if (va >= 0 && vb >= 0) {
                settled_apart |= va != vb;
                continue;
            }
            if (read_alike(a, b, i)) continue;
            if (++differing > SURE_DIFFERENCE) {
                result = DIFFERENT;
                return true;
            }
            unknown_a |= va < 0;
            unknown_b |= vb < 0;
        }
        if (compared == 0) {
            result = UNDECIDED;
            return true;
        }
        if (settled_apart) {
            result = DIFFERENT;
            return true;
        }
        if (differing == 0) {
            result = SAME_BYTES;
            return true;
        }
        bool more_a = unknown_a && again_a && a.count() < static_cast<size_t>(MAX_CHIP_READS);
        bool more_b = unknown_b && again_b && b.count() < static_cast<size_t>(MAX_CHIP_READS);
        if (!more_a && !more_b) {
            result = UNDECIDED;
            return true;
        }
        for (auto [more, reads, again] : {std::tuple{more_a, &a, &again_a}, std::tuple{more_b, &b, &again_b}}) {
            if (!more) continue;
            Bytes read;
            if (!(*again)(read)) return false;
            reads->add(read);
        }
    }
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
            Reads *a = nullptr, *b = nullptr;
            Compared compared = UNDECIDED;
            if (!bank(row, j, romh, b) || !bank(row, i, romh, a) ||
                !differ(*a, reread(row, i, romh), romh, *b, reread(row, j, romh), romh, compared))
                return false;
            if (compared == UNDECIDED) doubt(UNDECIDED_TEXT);
            if (compared != SAME_BYTES) {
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
                    Reads* b = nullptr;
                    Reads erased({Bytes(CHIP_SIZE, 0xFF), Bytes(CHIP_SIZE, 0xFF)});
                    Compared compared = UNDECIDED;
                    if (!bank(row, i, romh, b) ||
                        !differ(*b, reread(row, i, romh), romh, erased, {}, romh, compared))
                        return false;
                    if (compared == UNDECIDED) doubt(UNDECIDED_TEXT);
                    if (compared != SAME_BYTES) fits = false;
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
            if (row.bank_read)
                doubt("a " + std::to_string(row.sizes_kb.back()) + " KiB " + row.cart->name +
                      " that an earlier run switched to its upper banks reads the same: unplug and replug the "
                      "board and identify again");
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
        auto same = [&](const Identification::BankChip& c) { return c.bank == bank && c.romh == key.second; };
        auto it = std::find_if(result_.banks.begin(), result_.banks.end(), same);
        if (it == result_.banks.end()) it = result_.banks.insert(result_.banks.end(), {bank, key.second, {}, true});
        it->reads.insert(it->reads.end(), reads.all().begin(), reads.all().end());
    }
}

// Cartridges in a state an earlier run may have left them in, which no
// probe can move: their register locked (or hidden) in whatever bank and
// mode the run left. They read as a cartridge without registers does.
struct LookAlike {
    uint8_t lines;  // the lines they may be left showing
    const char* what;
};
const LookAlike LOOK_ALIKES[] = {
    {LINES_8K | LINES_16K | LINES_ULTIMAX,
     "a Final Cartridge III whose register an earlier run hid ($DFFF bit 7) reads the same"},
    {LINES_16K, "a Super Games whose register an earlier run locked ($DF00 bit 3) reads the same"},
};

void Run::look_alikes(const TypeRow& row) {
    if (!row.shows.empty() || row.bank_kb != 0 || roml_.bytes.empty()) return;
    // Both chips answer: the two cartridges above show a bank on each.
    if (blank(roml_.bytes, false) || blank(romh_.bytes, true)) return;
    for (const LookAlike& l : LOOK_ALIKES)
        if (l.lines & lines_)
            doubt(std::string(l.what) + ": if it may be one, unplug and replug the board and identify again");
}

bool Run::go() {
    if (!power_up()) return false;
    if (result_.confidence == Confidence::empty) return true;
    if (!probe_loop()) return false;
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
