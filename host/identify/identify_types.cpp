// Identification's table of types: each probe's strobe, and a row for each
// way a cartridge type shows itself (identify.h says what a row holds).
#include <algorithm>
#include <string_view>

#include "identify_table.h"

namespace brindle {

constexpr ProbeStrobe PROBES[] = {
    {W_DF00_00, {0xDF00, 0x00}, false}, {R_DF00, {0xDF00, READ}, false},
    {W_DE00_01, {0xDE00, 0x01}, true},  {W_DE00_22, {0xDE00, 0x22}, false},
    {W_DE00_80, {0xDE00, 0x80}, false}, {W_DE03_00, {0xDE03, 0x00}, false},
    {W_DE01_00, {0xDE01, 0x00}, true},  {R_DE01, {0xDE01, READ}, true},
    {W_DE00_02, {0xDE00, 0x02}, true},  {W_DE00_10, {0xDE00, 0x10}, true},
    {W_DE00_00, {0xDE00, 0x00}, false}, {W_DE00_40, {0xDE00, 0x40}, false},
    {W_DF00_04, {0xDF00, 0x04}, false}, {W_DFFF_70, {0xDFFF, 0x70}, false},
    {W_DE02_04, {0xDE02, 0x04}, false}, {R_DE00, {0xDE00, READ}, true},
    {W_DE80_0C, {0xDE80, 0x0C}, true},  {W_DE81_00, {0xDE81, 0x00}, true, true},
};

constexpr bool probes_in_order() {
    for (size_t i = 0; i < PROBE_COUNT; ++i)
        if (PROBES[i].probe != i) return false;
    return true;
}
static_assert(sizeof PROBES / sizeof PROBES[0] == PROBE_COUNT && probes_in_order(),
              "PROBES holds one strobe for each Probe, in the enum's order");

namespace {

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

// The bank walks of the 8 KiB types a plain cartridge reads like. Each
// strobe shows a bank of every such type at once, so the walks share
// their strobes: the C64 Game System's bank is the address ($DE00 + n)
// whatever the value, and the others take any /IO1 address, so its 64
// writes carry the values of the others' banks: Silverrock's at $DE00-$DE0F
// (where its register takes the value only at the address it names),
// RGCD's at $DE10-$DE17, Fun Play's at $DE18-$DE27 (its odd banks, which
// need RGCD's switch-off bit 3, last).
int silverrock_value(unsigned bank) { return static_cast<int>((bank >> 1) << 4 | (bank & 1) << 7); }
int fun_play_value(unsigned bank) { return static_cast<int>((bank & 7) << 3 | bank >> 3); }
int fun_play_walk(unsigned i) { return fun_play_value(i < 8 ? 2 * i : 2 * (i - 8) + 1); }
int game_system_value(unsigned n) {
    if (n < 16) return silverrock_value(n);
    if (n < 24) return static_cast<int>(n - 16);
    if (n < 40) return fun_play_walk(n - 24);
    return 0;
}
std::vector<IoOp> walk(unsigned first, unsigned count, int (*value)(unsigned)) {
    std::vector<IoOp> ops;
    for (unsigned n = 0; n < count; ++n) ops.push_back({static_cast<uint16_t>(0xDE00 + first + n), value(n)});
    return ops;
}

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
    // The strobes that together show every bank its register reaches (on
    // /ROMH where romh).
    Row& reaches(std::vector<IoOp> ops, bool romh = false) {
        row_.reaches = std::move(ops);
        row_.reaches_romh = romh;
        return *this;
    }
    // Which of /IO1 (bit 0) and /IO2 (bit 1) show /ROML's pages $1E and $1F.
    Row& io_rom(uint8_t pages) {
        row_.io_rom = pages;
        return *this;
    }
    // /ROMH's bank follows the /ROML reads.
    Row& romh_follows_roml() {
        row_.romh_by_roml = true;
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
                     {W_DE02_04, G16, EITHER}, {W_DE80_0C, G16, YES}})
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
                     {W_DE00_00, OF, EITHER}, {W_DE00_40, OF, EITHER}, {W_DE02_04, OF, EITHER}, {R_DE00, OF, NO},
                     {W_DE80_0C, OF, NO}, {W_DE81_00, OF, NO}})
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
                     {W_DE02_04, G16, EITHER}, {W_DE80_0C, G16, YES}})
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
                     {W_DE00_40, UMX, EITHER}, {W_DE02_04, UMX, EITHER}, {W_DE80_0C, UMX, NO}, {W_DE81_00, UMX, YES}})
            .reset({read(0xDE00)})
            .hint("Kingsoft (Business Basic and the like)"),
        // Chips 0 and 1 are its EPROMs; chip 3 is nothing, so /ROML then
        // shows no bytes of the ROM.
        Row(53, "pf").power_up(G16, CHIP, CHIP)
            .probes({{W_DE80_0C, G16, MUST}})
            .reset({write(0xDE80, 0x00)})
            .hint("Pagefox (a page layout program with 32 KiB of RAM)"),
        // /ROML holds one 8 KiB; the address's A0 of a write to /IO1
        // selects /ROMH's bank.
        Row(59, "ecr").power_up(G16, CHIP, CHIP)
            .probes({{W_DE03_00, G16, NO}, {W_DE01_00, G16, NO}, {W_DE81_00, G16, YES}})
            .reset({write(0xDE00, 0x00)})
            .reaches({write(0xDE01, 0x00)}, true)
            .hint("Easy Calc Result"),
        // /ROMH's bank follows A12 of the last /ROML read: bank 0 until
        // the first /ROML read, bank 1 after each that ends at its top.
        Row(18, "zaxxon").power_up(G16, HALVES, FULL).romh_follows_roml()
            .hint("Zaxxon or Super Zaxxon"),
        Row(19, "md").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, YES}, {W_DE00_22, G8, EITHER}, {W_DE00_80, OF, EITHER}, {W_DE00_02, G8, YES},
                     {W_DE00_10, G8, EITHER}, {W_DE00_40, G8, EITHER}, {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .size_by(SizeRule::period).banks(8, 0xDE00, {0, 1, 2, 3, 4, 5, 6})
            .hint("Magic Desk, Domark or HES Australia"),
        Row(7, "fp").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, EITHER}, {W_DE00_22, G8, EITHER}, {W_DE00_10, G8, YES}})
            .reset({write(0xDE00, 0x00)})
            .reaches(walk(24, 16, fun_play_walk))
            .hint("Fun Play or Power Play"),
        Row(57, "rgcd").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_01, G8, YES}, {W_DE00_22, G8, EITHER}, {W_DE00_02, G8, YES}, {W_DE02_04, G8, EITHER}})
            .hazards({never_write(0xDE00, 0xDEFF, 0x08)})
            .reset({write(0xDE00, 0x00)})
            .reaches(walk(16, 8, [](unsigned n) { return static_cast<int>(n); }))
            .hint("an RGCD game cartridge"),
        Row(55, "silver").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE00_22, G8, YES}, {W_DE00_80, G8, YES}, {W_DE00_10, G8, YES}, {W_DE00_40, G8, YES}})
            .reset({write(0xDE00, 0x00)})
            .reaches(walk(0, 16, silverrock_value))
            .hint("a Silverrock game (Skaermtrolden Hugo, Guldkorn Expressen)"),
        Row(15, "gs").power_up(G8, CHIP, ABSENT)
            .probes({{W_DE03_00, G8, EITHER}, {W_DE01_00, G8, YES}, {W_DE02_04, G8, EITHER}})
            .reset({write(0xDE00, 0x00)})
            .reaches(walk(0, 64, game_system_value))
            .hint("C64 Game System or System 3"),
        Row(17, "din").power_up(G8, CHIP, ABSENT)
            .probes({{R_DE01, G8, YES}})
            .reset({read(0xDE00)})
            .reaches(walk(0, 16, [](unsigned) { return READ; }))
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
        Row(10, "epyx").power_up(OF, CHIP, ABSENT).io_rom(2)
            .hint("Epyx FastLoad, whose /EXROM lets go when the cartridge is not read; or a cartridge that came up "
                  "switched off (a freezer) or that an earlier run switched off (Magic Desk, RGCD and others)"),
        Row(28, "mikro").power_up(G8, CHIP, ABSENT).io_rom(3)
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

const std::vector<LookAlike>& look_alike_states() {
    static const std::vector<LookAlike> states = {
        {LINES_8K | LINES_16K | LINES_ULTIMAX, "a Final Cartridge III whose register an earlier run hid ($DFFF bit 7)",
         never_write(0xDFFF, 0xDFFF, 0x80)},
        {LINES_16K, "a Super Games whose register an earlier run locked ($DF00 bit 3)", never_write(0xDF00, 0xDFFF, 0x08)},
    };
    return states;
}

}  // namespace brindle
