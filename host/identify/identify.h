// Telling a cartridge's hardware type and ROM size from how it behaves under
// the board's own operations: the lines at power-up, chip reads, and strobes
// of the I/O area chosen so that no cartridge that may be in the slot is
// switched off or locked by them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cart_types.h"

namespace brindle {

// One strobe of the I/O area: a read (value < 0) or a write of value.
struct IoOp {
    uint16_t address;
    int value;
};
bool operator==(const IoOp& a, const IoOp& b);

// What the board has done to the I/O area since it was powered (and so
// reset the cartridge), as its firmware records it.
struct PowerUpRecord {
    bool kept = false;         // the firmware keeps one (older firmware does not)
    int game = 1, exrom = 1;   // the lines at power-up: 1 high, 0 low
    bool plugged_in = false;   // a line went low between commands: a cartridge plugged in with the power on
    bool full = false;         // more accesses were made than it holds
    std::vector<IoOp> accesses;  // each distinct access once, in the order first made
};
// The monitor's reply to its record command; false for text that is not one.
bool parse_power_up_record(const std::string& text, PowerUpRecord& record);

// The board's operations, as identification uses them.
class Prober {
public:
    virtual ~Prober() = default;
    // The power-up record; false only when the board stopped answering (a
    // firmware without the command leaves record.kept false).
    virtual bool power_up_record(PowerUpRecord& record) {
        record = PowerUpRecord();
        return true;
    }
    // The byte on the data bus during an I/O read cycle at address; value
    // -1 when the firmware cannot read there. False only when the board
    // stopped answering. The read is a strobe as io() makes it.
    virtual bool io_read(uint16_t address, int& value) {
        (void)address;
        value = -1;
        return true;
    }
    // /GAME and /EXROM: 1 high, 0 low.
    virtual bool lines(int& game, int& exrom) = 0;
    // The 8 KiB on /ROMH (romh) or /ROML; both selects are high again after.
    virtual bool chip(bool romh, std::vector<uint8_t>& bytes) = 0;
    // One strobe, with /ROML and /ROMH high.
    virtual bool io(const IoOp& op) = 0;
};

// The cartridge's memory configuration as /GAME and /EXROM show it, one bit
// each so that a row may allow several. (The board's models keep a Mode of
// their own: they are the independent reference identification is tested
// against, so they share no names with it.)
enum LineState : uint8_t { LINES_8K = 1, LINES_16K = 2, LINES_ULTIMAX = 4, LINES_OFF = 8 };
LineState line_state(int game, int exrom);

// What a chip select shows: nothing (every byte one value), 4 KiB twice over,
// 8 KiB, or the same bytes as /ROML (for /ROMH).
enum ChipShow : uint8_t { ABSENT = 1, HALVES = 2, FULL = 4, SAME = 8, ANY = 15 };

// A register bit or access that a cartridge cannot take back: one that
// switches it off or locks it until a power cycle (never made while the
// cartridge may be in the slot), or a one-way switch that hides nothing
// the chip reads before it have not shown (made only when nothing else
// tells the remaining types apart).
struct Hazard {
    uint16_t first, last;  // the addresses that decode it
    bool write;            // a write with a bit of mask set (mask 0: any value); else a read
    uint8_t mask;
    bool one_way;
};

// The probes identification may make, in the order it tries them (from
// harmless to one-way): W_DE00_01 writes $01 to $DE00, R_DF00 reads $DF00.
// identify_types.cpp holds each one's strobe, in this order.
enum Probe : uint8_t {
    W_DF00_00, R_DF00, W_DE00_01, W_DE00_22, W_DE00_80, W_DE03_00, W_DE01_00, R_DE01,
    W_DE00_02, W_DE00_10, W_DE00_00, W_DE00_40, W_DF00_04, W_DFFF_70, W_DE02_04, R_DE00, W_DE80_0C, W_DE81_00,
    PROBE_COUNT
};

// What a probe shows for a type: the lines after it and whether the chip it
// reads changed (0 no, 1 yes (another bank, which may hold the same bytes),
// 2 either, 3 yes whatever the ROM holds).
struct Shows {
    Probe probe;
    uint8_t lines;
    uint8_t changed;
};

// How the banks of a banked type are reached, and how its size is told.
enum class SizeRule {
    fixed,       // one size
    by_chips,    // told by what the chips showed at power-up (one size per row)
    period,      // the bank field wraps: the smallest size whose next period repeats it
    blank_tail,  // banks past the smaller size read $FF when the chip is not there
};

// A row of identification's table: how a cartridge of one type (and one
// size, where the chips tell it) shows itself. The type's name, sizes and
// definition come from the types' table (cart_types.h). Rows are written
// with the named steps of identify_types.cpp's Row; what a row leaves out is none.
struct TypeRow {
    uint16_t type = 0;                // VICE's hardware type
    const char* cartconv = nullptr;   // its row of the types' table, by cartconv's name
    std::vector<unsigned> sizes_kb;   // ascending; where the table gives none, its type's sizes
    uint8_t lines = 0;                // at power-up
    uint8_t roml = 0, romh = 0;       // ChipShow sets allowed at power-up
    std::vector<Shows> shows;         // every probe that does something to it
    std::vector<Hazard> hazards;
    std::vector<IoOp> reset;  // back to the state at power-up
    SizeRule size_rule = SizeRule::fixed;
    unsigned bank_kb = 0;             // 8: /ROML per bank, 16: /ROML and /ROMH
    uint16_t bank_address = 0;        // where the bank number is written
    bool bank_read = false;           // instead, a read there moves on from bank 0 to 1 for good
    uint8_t bank_bits[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // register bit for bank bit n; 0xFF: none
    uint8_t bank_base = 0;            // written with every bank value
    // The strobes that together show every bank its register reaches, for
    // a type whose banks may all hold the bytes of bank 0 (each followed by
    // a look at /ROML, or at /ROMH where its banks are there).
    std::vector<IoOp> reaches;
    bool reaches_romh = false;
    bool romh_by_roml = false;        // /ROMH's bank follows the /ROML reads (Zaxxon)
    uint8_t io_rom = 0;               // bit 0: /IO1 shows /ROML's page $1E; bit 1: /IO2 its page $1F
    const char* hint = nullptr;       // how a person tells it from the types it may be taken for
    // The shipped definition that dumps it; where the table gives none, its type's one.
    const char* definition = nullptr;
    const CartType* cart = nullptr;  // its row of the types' table
};

const std::vector<TypeRow>& type_table();

// Certain: no other type, size or state of a registered cartridge gives the
// same reads (identify.cpp says how that is told); likely: one type fits,
// but the reads do not rule out every other; ambiguous: several types fit.
enum class Confidence { certain, likely, ambiguous, unknown, empty };

struct Identification {
    Confidence confidence = Confidence::unknown;
    std::vector<const TypeRow*> candidates;  // one when identified
    unsigned size_kb = 0;                    // of the one candidate
    std::vector<std::string> evidence;       // what each step saw
    // Why one candidate is only likely: another type, size or state that
    // reads the same, or a comparison a bad contact left undecided.
    std::vector<std::string> doubts;
    bool power_cycle = false;  // left in a state only a power cycle undoes
    int chips_read = 0, strobes = 0;
    // The chips of the banks the size was told by, each with every read of
    // it: a bank past the size of a wrapping type is another read of the
    // bank it repeats. Bank 0 of a type whose bank switch is for good is
    // what power-up showed, and cannot be read again once switched past.
    struct BankChip {
        unsigned bank;
        bool romh;
        std::vector<std::vector<uint8_t>> reads;
        bool rereadable;
    };
    std::vector<BankChip> banks;
    // /ROML and /ROMH as power-up showed them (each byte as its reads
    // settled), for matching against known images.
    std::vector<uint8_t> roml_at_power_up, romh_at_power_up;
    // What each probe made showed, in order: the lines after it, and
    // whether /ROML then read otherwise than at power-up (1), the same (0),
    // or was not looked at or left undecided (-1).
    struct Sighting {
        Probe probe;
        uint8_t lines;
        int changed;
    };
    std::vector<Sighting> sightings;
    // Types that would hold the same bytes as the answer (whichever it is,
    // the dump loses nothing).
    std::vector<const TypeRow*> same_bytes;
};

// Probes the cartridge. False when the board stopped answering (the reason
// is printed); otherwise the result, also when nothing was identified.
bool identify(Prober& prober, Identification& result);

}  // namespace brindle
