// Broken lines found from a dump's bytes alone. A bad joint on the board or
// an oxidised contact on the cartridge gives a dump that reads the same way
// every time, so -r agrees with itself; these checks look in the bytes for
// what such a line leaves: a data bit of one value everywhere, two data bits
// always equal, every byte equal to the one an address bit away, chips of
// one value, banks that never switched, and a size twice the cartridge's.
//
// Each finding is weighed by how likely real content is to show it by
// chance (the odds, in line_checks.cpp beside each check), not by a count: a
// finding whose odds are at most FAILURE_ODDS leaves no reasonable doubt and
// fails the run; one at most WARNING_ODDS is a warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

constexpr double FAILURE_ODDS = 1e-6;
constexpr double WARNING_ODDS = 0.1;

// What the dump knows of a chip besides its 8 KiB.
struct CheckedChip {
    const uint8_t* bytes;     // CHIP_SIZE of them
    bool romh = false;        // read with /ROMH low (else /ROML)
    bool four_kb = false;     // a 4 KiB chip, read twice over (it has no A12)
    std::string bank;         // the I/O writes made before it, as text: chips with different ones are other banks
    uint16_t io_address = 0;  // where the last of them went (0: none)
};

struct LineFinding {
    bool failure;
    double log10_odds;  // of real content showing it by chance
    std::string text;  // what, the evidence in numbers, and where to look
};

// What a run's checks cover: identification's power-up reads show a chip on
// each select whether or not the cartridge has one, and switch no banks.
struct CheckScope {
    bool blank_chips = true;  // a select of one value is a finding (not for types that leave chips empty)
    bool banks = true;        // banks that repeat bank 0, or a second half that repeats the first
    bool empty_dump = true;   // every chip of one value fails: the dump holds nothing
};

std::vector<LineFinding> check_lines(const std::vector<CheckedChip>& chips, CheckScope scope = {});

// A dump of less ROM than -s asked for: a definition that takes the layout
// from /GAME and /EXROM (standard.lua) reads less when one of them is stuck
// at the wrong level. A warning, or nothing when the dump holds what was
// asked.
std::vector<LineFinding> check_size(unsigned asked_kb, size_t rom_bytes, int game, int exrom);

// Prints the findings after a dump ("Warning: ..." or "Broken line: ...")
// and, when one leaves no doubt, that the file written is kept but wrong.
// True when one does.
bool report_findings(const std::vector<LineFinding>& findings, const std::string& kept_path, bool compared);

}  // namespace brindle
