#include "cartridge_port.h"

#include <cctype>
#include <limits>
#include <utility>

namespace vboard {

namespace {

using namespace wiring;

constexpr int64_t PS_PER_CYCLE = 1000000000000 / CPU_HZ;  // 62.5 ns
constexpr int64_t NS = 1000;
// A 74LS273's set-up and hold around its clock's rising edge.
constexpr int64_t LATCH_SET_UP = 20 * NS, LATCH_HOLD = 5 * NS;

// The levels of all eight bits of a port as the firmware drives them.
uint8_t driven_levels(const Mcu& mcu, char port) {
    uint8_t levels = 0;
    for (uint8_t bit = 0; bit < 8; ++bit) levels = static_cast<uint8_t>(levels | mcu.port_bit(Pin{port, bit}) << bit);
    return levels;
}

// An open data line's pin rises to 1 this long after its pull-up came on:
// the ATmega32U4's 20-50 kOhm into the pin, the trace and the contact's
// side of the board (some 20 pF) reach VIH (0.6 VCC) after 0.92 RC, 0.9 us
// at 50 kOhm.
constexpr int64_t PULL_UP_RISE = 1000 * NS;

bool is_data(const Pin& p) {
    for (const Pin& d : DATA)
        if (d == p) return true;
    return false;
}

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

std::optional<PartTimes> part_times(const std::string& profile) {
    if (profile == "worst") return PartTimes{};
    // 74HC4040 typical at 5 V; a 150 ns EPROM; fast glue logic.
    if (profile == "typical") return PartTimes{true, 10, 14, 8, 14, 10, 150};
    if (profile == "ideal") return PartTimes{false, 0, 0, 0, 0, 0, 0};
    return std::nullopt;
}

CartridgePort::CartridgePort(Mcu& mcu, Cartridge* cartridge, RwWiring rw, PortTiming timing)
    : mcu_(mcu), cartridge_(cartridge), rw_(rw), timing_(timing) {
    set_cartridge(cartridge);
}

void CartridgePort::set_cartridge(Cartridge* cartridge) {
    cartridge_ = cartridge;
    drive_game_exrom();
    changes_.clear();
    Ps now = static_cast<Ps>(mcu_.cycle()) * PS_PER_CYCLE;
    changed(now, now);
    for (char port : {BUS_LOW, BUS_HIGH}) before_read(mcu_.cycle(), port);
}

PortLines CartridgePort::lines() const {
    // A line the firmware does not drive floats high on the board.
    auto low = [&](Pin p) { return mcu_.is_output(p) && !mcu_.port_bit(p); };
    bool a12 = !mcu_.is_output(A12) || mcu_.port_bit(A12);
    PortLines l;
    l.address = static_cast<uint16_t>((a12 ? 0x1000 : 0) | counter_);
    l.address = static_cast<uint16_t>((l.address & ~address_stuck_) | address_level_);
    l.roml = low(ROML) && !roml_open_;
    l.romh = low(ROMH) && !romh_open_;
    l.io1 = low(IO1) && !io1_open_;
    l.io2 = low(IO2) && !io2_open_;
    // Undriven, R/W is held high by the board's pull-up.
    l.write = rw_ == RwWiring::tied_low || (low(RW) && !rw_open_);
    return l;
}

std::optional<uint8_t> CartridgePort::board_data() const {
    bool driving = mcu_.is_output(DATA[0]);
    if (!driving) return std::nullopt;
    return static_cast<uint8_t>(from_port(driven_levels(mcu_, BUS_LOW), BUS_LOW) |
                                from_port(driven_levels(mcu_, BUS_HIGH), BUS_HIGH));
}

CartridgePort::Ps CartridgePort::shows(uint64_t cycle) const {
    return static_cast<Ps>(cycle) * PS_PER_CYCLE + timing_.parts.pin_out * NS;
}

void CartridgePort::pin_changed(const PinEdge& edge) {
    const Pin& p = edge.pin;
    const PartTimes& t = timing_.parts;
    Ps at = shows(edge.cycle), at_chips = at + t.logic * NS;
    if (p == COUNTER_RESET) {
        // Asynchronous: the outputs clear while MR is high.
        if (edge.level && counter_ != 0) {
            counter_ = 0;
            Ps cleared = at + t.reset_to_q * NS;
            held(edge.cycle, cleared, "the address");
            address_changed_ = cleared;
            changed(cleared, cleared);
        }
    } else if (p == COUNTER_CLOCK) {
        bool counting = (edge.level == 0) == (timing_.counter_edge == CounterEdge::falling);
        bool in_reset = mcu_.is_output(COUNTER_RESET) && mcu_.port_bit(COUNTER_RESET);
        if (counting && !in_reset) count(edge.cycle, at);
    } else if (p == IO1 || p == IO2) {
        tell_time(at_chips);
        if (edge.level) strobe_ended(edge.cycle, at_chips, p == IO2);
        changed(at_chips, at_chips);
    } else if (p == A12 || p == ROML || p == ROMH || p == RW) {
        if (p == A12) {
            held(edge.cycle, at_chips, "the address");
            address_changed_ = at_chips;
        } else if (p == RW) {
            held(edge.cycle, at, "R/W");
            rw_changed_ = at;
        } else {
            tell_time(at_chips);
        }
        changed(at_chips, at_chips);
        check_write_cycle(edge.cycle);
    } else if (is_data(p)) {
        held(edge.cycle, at, "the data");
        data_changed_ = at;
    }
}

// A pin that becomes an output drives its PORT level from then on.
void CartridgePort::direction_changed(uint64_t cycle, char port, uint8_t ddr) {
    check_write_cycle(cycle, port, ddr);
    if (port != BUS_LOW && port != BUS_HIGH) return;
    uint8_t& before = data_directions_[port == BUS_HIGH];
    uint8_t now = static_cast<uint8_t>(ddr & data_mask(port));
    if (now == before) return;
    before = now;
    // The board starts or stops driving the data lines.
    Ps at = shows(cycle);
    if (data_open_) {
        // An open line's pin keeps what the board drove on it last.
        if (std::optional<uint8_t> driven = board_data()) open_levels_ = *driven;
        released_ = at;
    }
    held(cycle, at, "the data");
    data_changed_ = at;
}

// The counter ripples: Q0 changes after the counting edge, and each stage
// that toggles moves the next one a stage's delay later.
void CartridgePort::count(uint64_t cycle, Ps edge) {
    const PartTimes& t = timing_.parts;
    uint16_t before = counter_;
    counter_ = static_cast<uint16_t>((counter_ + 1) & 0x0FFF);
    int last_stage = 31 - __builtin_clz(static_cast<unsigned>(before ^ counter_));
    Ps first = edge + t.clock_to_q0 * NS, settled = first + last_stage * t.stage * NS;
    held(cycle, first, "the address");
    address_changed_ = settled;
    changed(first, settled);
}

// The strobe's rising end clocks the cartridge's latches.
void CartridgePort::strobe_ended(uint64_t cycle, Ps edge, bool io2) {
    PortLines now = lines();
    std::optional<uint8_t> data = board_data();
    auto set_up = [&](Ps changed, const char* what) {
        if (edge - changed < LATCH_SET_UP)
            fault(cycle, std::string(what) + " changed " + std::to_string((edge - changed) / NS) +
                             " ns before the end of an /IO strobe; a latch needs 20");
    };
    set_up(address_changed_, "the address");
    set_up(rw_changed_, "R/W");
    if (data) set_up(data_changed_, "the data");
    hold_until_ = edge + LATCH_HOLD;
    if (!cartridge_ || (io2 ? io2_open_ : io1_open_)) return;
    if (data) data = broken_data(*data, false, edge);
    cartridge_->io_strobe({io2, static_cast<uint8_t>(now.address), now.write, data, now.roml || now.romh});
    // A bank switch moves the ROM's address like any other line.
    changed(edge, edge);
    drive_game_exrom();
}

// simavr reports a direction change before its register holds it: the new
// directions of that port come as port and ddr.
void CartridgePort::check_write_cycle(uint64_t cycle, char port, uint8_t ddr) {
    auto low = [&](Pin p) {
        bool output = p.port == port ? (ddr & p.mask()) != 0 : mcu_.is_output(p);
        return output && !mcu_.port_bit(p);
    };
    bool now = low(RW) && (low(ROML) || low(ROMH));
    if (now && !rom_write_) fault(cycle, "R/W low while /ROML or /ROMH is low, which a C64 never does");
    rom_write_ = now;
}

// A change of what the last strobe's end latched.
void CartridgePort::held(uint64_t cycle, Ps at, const char* what) {
    if (at < hold_until_)
        fault(cycle, std::string(what) + " changed " + std::to_string((at - (hold_until_ - LATCH_HOLD)) / NS) +
                         " ns after the end of an /IO strobe; a latch needs it held 5");
}

void CartridgePort::fault(uint64_t cycle, std::string what) { faults_.push_back({cycle, std::move(what)}); }

// The cartridge's outputs may change from `from` and are valid again the
// ROM's access time after `settled`.
void CartridgePort::changed(Ps from, Ps settled) {
    Change change{from, settled + timing_.parts.rom * NS, lines()};
    auto at = changes_.end();
    while (at != changes_.begin() && std::prev(at)->from > from) --at;
    changes_.insert(at, change);
}

void CartridgePort::before_read(uint64_t cycle, char port) {
    // A cartridge's timer may have let /GAME or /EXROM go since they were
    // last driven.
    // The selects and strobes are as last told: only the time has moved.
    if (cartridge_ && (port == GAME.port || port == EXROM.port)) {
        cartridge_->at(static_cast<uint64_t>(static_cast<Ps>(cycle) * PS_PER_CYCLE / NS), told_);
        if (game_stuck_.value_or(cartridge_->game()) != game_ || exrom_stuck_.value_or(cartridge_->exrom()) != exrom_)
            drive_game_exrom();
    }
    if (port != BUS_LOW && port != BUS_HIGH) return;
    // The synchronizer: an `in` sees the pin as it was half a clock before.
    Ps at = timing_.parts.pin_phases ? static_cast<Ps>(cycle) * PS_PER_CYCLE - PS_PER_CYCLE / 2
                                     : std::numeric_limits<Ps>::max();
    mcu_.drive(port, data_mask(port), to_port(data_at(at), port));
}

void CartridgePort::tell_time(Ps at) {
    told_ = lines();
    if (cartridge_) cartridge_->at(static_cast<uint64_t>(std::max<Ps>(at, 0) / NS), told_);
}

uint8_t CartridgePort::data_at(Ps at) {
    const Change* latest = nullptr;
    bool valid = true;
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        if (it->from > at) continue;
        if (!latest) latest = &*it;
        if (it->valid > at) {
            valid = false;
            break;
        }
    }
    // Reads come in time order: what no later read can see goes.
    while (changes_.size() >= 2 && changes_[1].from <= at && changes_[0].valid <= at) changes_.pop_front();
    if (!valid && cartridge_) return broken_data(static_cast<uint8_t>(undefined_random_()), true, at);
    PortLines seen = latest ? latest->lines : lines();
    // The pull-ups hold an undriven bus high.
    uint8_t v = broken_data(cartridge_ ? cartridge_->read(seen).value_or(0xFF) : 0xFF, true, at);
    if (flaky_rate_ > 0 && (seen.address != sampled_.address || seen.roml != sampled_.roml || seen.romh != sampled_.romh)) {
        sampled_ = seen;
        bool fault = std::uniform_real_distribution<double>(0, 1)(flaky_random_) < flaky_rate_;
        flipped_ = fault ? static_cast<uint8_t>(1u << (flaky_random_() % 8)) : 0;
    }
    return static_cast<uint8_t>(v ^ flipped_);
}

void CartridgePort::set_flaky(double rate, uint32_t seed) {
    flaky_rate_ = rate;
    flaky_random_.seed(seed);
    flipped_ = 0;
}

uint8_t CartridgePort::broken_data(uint8_t value, bool read, Ps at) {
    for (auto [a, b] : bridges_)
        if (!(value & a) || !(value & b)) value = static_cast<uint8_t>(value & ~(a | b));
    value = static_cast<uint8_t>((value & ~data_stuck_) | data_level_);
    if (!data_open_) return value;
    // The cartridge's side of an open line floats high; the pin's side keeps
    // its level until its pull-up has raised it.
    uint8_t open_level = data_open_;
    if (read) {
        uint8_t pulled = 0;
        for (uint8_t line = 0; line < 8; ++line)
            if (mcu_.port_bit(DATA[line]) && at >= released_ + PULL_UP_RISE) pulled = static_cast<uint8_t>(pulled | 1u << line);
        open_level = static_cast<uint8_t>((open_levels_ | pulled) & data_open_);
        open_levels_ = static_cast<uint8_t>((open_levels_ & ~data_open_) | open_level);
    }
    return static_cast<uint8_t>((value & ~data_open_) | open_level);
}

void CartridgePort::add_fault(const LineFault& fault) {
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
    drive_game_exrom();
    Ps now = static_cast<Ps>(mcu_.cycle()) * PS_PER_CYCLE;
    changed(now, now);
}

void CartridgePort::drive_game_exrom() {
    bool game = !cartridge_ || cartridge_->game(), exrom = !cartridge_ || cartridge_->exrom();
    game = game_stuck_.value_or(game);
    exrom = exrom_stuck_.value_or(exrom);
    game_ = game;
    exrom_ = exrom;
    for (auto [pin, high] : {std::pair{GAME, game}, std::pair{EXROM, exrom}})
        mcu_.drive(pin.port, pin.mask(), high ? pin.mask() : 0);
}

}  // namespace vboard
