#include "line_faults.h"

#include <cctype>

namespace vboard {

namespace {

// An open data line's pin rises to 1 this long after its pull-up came on:
// the ATmega32U4's 20-50 kOhm into the pin, the trace and the contact's
// side of the board (some 20 pF) reach VIH (0.6 VCC) after 0.92 RC, 0.9 us
// at 50 kOhm.
constexpr Ps PULL_UP_RISE = 1000 * NS;

}  // namespace

std::optional<LineFault> parse_fault(const std::string& text, std::string& why) {
    // A line's name as the wiring table has it, whatever the case and with
    // or without the slash of an active-low line.
    auto name = [](std::string n) {
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!n.empty() && n[0] == '/') n.erase(0, 1);
        if (n == "RW" || n == "R/W") return std::string("R/W");
        for (const char* select : {"ROML", "ROMH", "IO1", "IO2", "GAME", "EXROM"})
            if (n == select) return "/" + n;
        auto numbered = [&](char letter, int last) {
            if (n.size() < 2 || n.size() > 3 || n[0] != letter) return false;
            for (size_t i = 1; i < n.size(); ++i)
                if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
            return !(n.size() == 3 && n[1] == '0') && std::stoi(n.substr(1)) <= last;
        };
        return numbered('D', 7) || numbered('A', 12) ? n : std::string();
    };
    size_t plus = text.find('+');
    if (plus != std::string::npos) {
        std::string a = name(text.substr(0, plus)), b = name(text.substr(plus + 1));
        if (a.size() != 2 || b.size() != 2 || a[0] != 'D' || b[0] != 'D' || a == b) {
            why = "a bridge joins two data lines, as D3+D4";
            return std::nullopt;
        }
        return LineFault{LineFault::Kind::bridge, a, b};
    }
    size_t eq = text.find('=');
    std::string line = name(text.substr(0, eq));
    if (eq == std::string::npos || line.empty()) {
        why = "a fault is LINE=LEVEL (D0-D7, A0-A12, /ROML, /ROMH, /IO1, /IO2, R/W, /GAME, /EXROM) or D3+D4";
        return std::nullopt;
    }
    std::string level = text.substr(eq + 1);
    LineFault::Kind kind = level == "low" || level == "0"    ? LineFault::Kind::low
                           : level == "high" || level == "1" ? LineFault::Kind::high
                                                             : LineFault::Kind::open;
    const bool data_or_address = line[0] == 'D' || line[0] == 'A';
    const bool strobe = line == "/ROML" || line == "/ROMH" || line == "/IO1" || line == "/IO2" || line == "R/W";
    const bool state = line == "/GAME" || line == "/EXROM";
    bool fits = level == "open" ? data_or_address || strobe || state
                : kind == LineFault::Kind::high ? true
                : level == "low" || level == "0" ? data_or_address || state
                                                 : false;
    if (!fits) {
        why = "no level \"" + level + "\" for " + line +
              (strobe ? ": it can be open (or high, the same: it never arrives)" : ": low, high or open");
        return std::nullopt;
    }
    // A select, a strobe or R/W held high never arrives, as one that is open;
    // an open /GAME or /EXROM reads high through the board's pull-up.
    if (strobe && kind == LineFault::Kind::high) kind = LineFault::Kind::open;
    if (state && kind == LineFault::Kind::open) kind = LineFault::Kind::high;
    return LineFault{kind, line, ""};
}

void LineFaults::add(const LineFault& fault) {
    auto index = [](const std::string& n) { return static_cast<unsigned>(std::stoi(n.substr(1))); };
    const bool high = fault.kind == LineFault::Kind::high, open = fault.kind == LineFault::Kind::open;
    if (fault.kind == LineFault::Kind::bridge) {
        bridges_.emplace_back(static_cast<uint8_t>(1u << index(fault.line)), static_cast<uint8_t>(1u << index(fault.other)));
    } else if (fault.line[0] == 'D') {
        uint8_t bit = static_cast<uint8_t>(1u << index(fault.line));
        if (open) data_open_ = static_cast<uint8_t>(data_open_ | bit);
        else data_stuck_ = static_cast<uint8_t>(data_stuck_ | bit);
        if (high) data_level_ = static_cast<uint8_t>(data_level_ | bit);
    } else if (fault.line[0] == 'A') {
        // An open address input floats high.
        uint16_t bit = static_cast<uint16_t>(1u << index(fault.line));
        address_stuck_ = static_cast<uint16_t>(address_stuck_ | bit);
        if (high || open) address_level_ = static_cast<uint16_t>(address_level_ | bit);
    } else if (fault.line == "/ROML") {
        roml_open_ = true;
    } else if (fault.line == "/ROMH") {
        romh_open_ = true;
    } else if (fault.line == "/IO1") {
        io1_open_ = true;
    } else if (fault.line == "/IO2") {
        io2_open_ = true;
    } else if (fault.line == "R/W") {
        rw_open_ = true;
    } else if (fault.line == "/GAME") {
        game_stuck_ = high;
    } else if (fault.line == "/EXROM") {
        exrom_stuck_ = high;
    }
}

PortLines LineFaults::seen(PortLines l) const {
    l.address = static_cast<uint16_t>((l.address & ~address_stuck_) | address_level_);
    l.roml = l.roml && !roml_open_;
    l.romh = l.romh && !romh_open_;
    l.io1 = l.io1 && !io1_open_;
    l.io2 = l.io2 && !io2_open_;
    l.write = l.write && !rw_open_;
    return l;
}

void LineFaults::released(std::optional<uint8_t> driven, Ps at) {
    if (!data_open_) return;
    if (driven) open_levels_ = *driven;
    released_ = at;
}

uint8_t LineFaults::data(uint8_t value, bool read, Ps at, uint8_t pulled_up) {
    for (auto [a, b] : bridges_)
        if (!(value & a) || !(value & b)) value = static_cast<uint8_t>(value & ~(a | b));
    value = static_cast<uint8_t>((value & ~data_stuck_) | data_level_);
    if (!data_open_) return value;
    // The cartridge's side of an open line floats high; the pin's side keeps
    // its level until its pull-up has raised it.
    uint8_t open_level = data_open_;
    if (read) {
        uint8_t pulled = at >= released_ + PULL_UP_RISE ? pulled_up : 0;
        open_level = static_cast<uint8_t>((open_levels_ | pulled) & data_open_);
        open_levels_ = static_cast<uint8_t>((open_levels_ & ~data_open_) | open_level);
    }
    return static_cast<uint8_t>((value & ~data_open_) | open_level);
}

}  // namespace vboard
