// Broken lines between the board and the cartridge's chips, as a bad solder
// joint or a dirty contact breaks them: what they are, their text, and what
// they make of the lines and the data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartridge.h"
#include "part_timing.h"

namespace vboard {

// A broken line: the same every time it is read.
//  - stuck low or high: the line holds that level for the board and the
//    cartridge alike (a short to a rail, a bridge to a supply trace).
//  - open: the two sides no longer meet. The cartridge's input floats high,
//    as TTL and NMOS inputs do (an address line reads 1, a select or strobe
//    never arrives, R/W stays a read). A data line's ATmega pin keeps the
//    level it last had while nothing pulls it (its own capacitance) and
//    rises to 1 once its pull-up is on (20-50 kOhm into some 20 pF: 1 us
//    here); the cartridge's side of it reads 1.
//  - bridged (data lines only): two of the ROM's outputs joined. Where they
//    disagree, the one driving low wins: the ROMs of C64 cartridges (MOS mask
//    ROMs, NMOS EPROMs) sink several mA but source a fraction of one (the
//    pull-up of an NMOS output), so the joined node sits near 0 V, well
//    below the ATmega's VIL of 1.5 V. Both lines read the AND of the two.
//    (Two CMOS outputs of like strength would meet near VCC/2, between VIL
//    and VIH, and read as noise, which -r catches: not modelled.)
struct LineFault {
    enum class Kind : uint8_t { low, high, open, bridge };
    Kind kind;
    std::string line;  // as the wiring table names it: "D3", "A7", "/ROML", "R/W"
    std::string other; // a bridge's second data line
};

// A fault from its text: "D3=low", "A12=open", "/ROML=open", "D3+D4" (a
// bridge); nothing, with why, for a line or level that does not fit.
std::optional<LineFault> parse_fault(const std::string& text, std::string& why);

// The broken lines of one board, any number of them.
class LineFaults {
public:
    void add(const LineFault& fault);
    // The lines the cartridge sees when the board drives `driven`: stuck
    // address lines, and the selects, strobes and R/W that never arrive.
    PortLines seen(PortLines driven) const;
    bool strobe_open(bool io2) const { return io2 ? io2_open_ : io1_open_; }
    // /GAME and /EXROM as the board reads them when one is stuck.
    std::optional<bool> game() const { return game_stuck_; }
    std::optional<bool> exrom() const { return exrom_stuck_; }
    bool data_open() const { return data_open_ != 0; }
    // The board stops or starts driving the data lines at `at`; `driven` is
    // the byte it drove, which an open line's pin keeps.
    void released(std::optional<uint8_t> driven, Ps at);
    // What the broken lines make of the data the cartridge drives (read) or
    // of the byte the board drives (written), at `at`. `pulled_up`: the data
    // lines (bit n for Dn) whose pin has its pull-up on.
    uint8_t data(uint8_t value, bool read, Ps at, uint8_t pulled_up);

private:
    uint16_t address_stuck_ = 0, address_level_ = 0;
    uint8_t data_stuck_ = 0, data_level_ = 0, data_open_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> bridges_;  // masks of two data lines
    bool roml_open_ = false, romh_open_ = false, io1_open_ = false, io2_open_ = false, rw_open_ = false;
    std::optional<bool> game_stuck_, exrom_stuck_;
    // An open data line's pin: the level it holds, and from when its
    // pull-up has had it at 1.
    uint8_t open_levels_ = 0;
    Ps released_ = 0;
};

}  // namespace vboard
