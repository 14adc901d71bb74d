#include "cartridge_port.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vboard {

namespace {

using namespace wiring;

// The levels of all eight bits of a port as the firmware drives them.
uint8_t driven_levels(const Mcu& mcu, char port) {
    uint8_t levels = 0;
    for (uint8_t bit = 0; bit < 8; ++bit) levels = static_cast<uint8_t>(levels | mcu.port_bit(Pin{port, bit}) << bit);
    return levels;
}

bool is_data(const Pin& p) {
    for (const Pin& d : DATA)
        if (d == p) return true;
    return false;
}

}  // namespace

CartridgePort::CartridgePort(Mcu& mcu, Cartridge* cartridge, RwWiring rw, PortTiming timing)
    : mcu_(mcu), cartridge_(cartridge), rw_(rw), timing_(timing), counter_(timing.parts, timing.counter_edge),
      settling_(timing.parts.rom) {
    set_cartridge(cartridge);
}

void CartridgePort::set_cartridge(Cartridge* cartridge) {
    cartridge_ = cartridge;
    drive_game_exrom();
    settling_.clear();
    Ps now = cycle_time(mcu_.cycle());
    changed(now, now);
    for (char port : {BUS_LOW, BUS_HIGH}) before_read(mcu_.cycle(), port);
}

PortLines CartridgePort::lines() const {
    // A line the firmware does not drive floats high on the board.
    auto low = [&](Pin p) { return mcu_.is_output(p) && !mcu_.port_bit(p); };
    bool a12 = !mcu_.is_output(A12) || mcu_.port_bit(A12);
    PortLines l;
    l.address = static_cast<uint16_t>((a12 ? 0x1000 : 0) | counter_.value());
    l.roml = low(ROML);
    l.romh = low(ROMH);
    l.io1 = low(IO1);
    l.io2 = low(IO2);
    // Undriven, R/W is held high by the board's pull-up.
    l.write = low(RW);
    l = line_faults_.seen(l);
    if (rw_ == RwWiring::tied_low) l.write = true;
    return l;
}

std::optional<uint8_t> CartridgePort::board_data() const {
    bool driving = mcu_.is_output(DATA[0]);
    if (!driving) return std::nullopt;
    return static_cast<uint8_t>(from_port(driven_levels(mcu_, BUS_LOW), BUS_LOW) |
                                from_port(driven_levels(mcu_, BUS_HIGH), BUS_HIGH));
}

Ps CartridgePort::shows(uint64_t cycle) const { return cycle_time(cycle) + timing_.parts.pin_out * NS; }

void CartridgePort::pin_changed(const PinEdge& edge) {
    const Pin& p = edge.pin;
    Ps at = shows(edge.cycle), at_chips = at + timing_.parts.logic * NS;
    if (p == COUNTER_RESET) {
        // Asynchronous: the outputs clear while MR is high.
        if (edge.level) {
            if (std::optional<Ps> cleared = counter_.reset(at)) {
                rules_.address_changed(edge.cycle, *cleared, *cleared);
                changed(*cleared, *cleared);
            }
        }
    } else if (p == COUNTER_CLOCK) {
        bool in_reset = mcu_.is_output(COUNTER_RESET) && mcu_.port_bit(COUNTER_RESET);
        if (counter_.counts_on(edge.level) && !in_reset) count(edge.cycle, at);
    } else if (p == IO1 || p == IO2) {
        tell_time(at_chips);
        if (edge.level) strobe_ended(edge.cycle, at_chips, p == IO2);
        changed(at_chips, at_chips);
    } else if (p == A12 || p == ROML || p == ROMH || p == RW) {
        if (p == A12) {
            rules_.address_changed(edge.cycle, at_chips, at_chips);
        } else if (p == RW) {
            rules_.rw_changed(edge.cycle, at);
        } else {
            tell_time(at_chips);
        }
        changed(at_chips, at_chips);
        check_write_cycle(edge.cycle);
    } else if (is_data(p)) {
        rules_.data_changed(edge.cycle, at);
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
    if (line_faults_.data_open()) line_faults_.released(board_data(), at);
    rules_.data_changed(cycle, at);
}

void CartridgePort::count(uint64_t cycle, Ps edge) {
    AddressCounter::Ripple ripple = counter_.count(edge);
    rules_.address_changed(cycle, ripple.first, ripple.settled);
    changed(ripple.first, ripple.settled);
}

// The strobe's rising end clocks the cartridge's latches.
void CartridgePort::strobe_ended(uint64_t cycle, Ps edge, bool io2) {
    PortLines now = lines();
    std::optional<uint8_t> data = board_data();
    rules_.strobe_ended(cycle, edge, data.has_value());
    if (!cartridge_ || line_faults_.strobe_open(io2)) return;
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
    rules_.rom_write(cycle, low(RW) && (low(ROML) || low(ROMH)));
}

// The cartridge's outputs may change from `from` and are valid again the
// ROM's access time after `settled`.
void CartridgePort::changed(Ps from, Ps settled) { settling_.changed(from, settled, lines()); }

void CartridgePort::before_read(uint64_t cycle, char port) {
    // A cartridge's timer may have let /GAME or /EXROM go since they were
    // last driven.
    // The selects and strobes are as last told: only the time has moved.
    if (cartridge_ && (port == GAME.port || port == EXROM.port)) {
        cartridge_->at(static_cast<uint64_t>(cycle_time(cycle) / NS), told_);
        if (line_faults_.game().value_or(cartridge_->game()) != game_ ||
            line_faults_.exrom().value_or(cartridge_->exrom()) != exrom_)
            drive_game_exrom();
    }
    if (port != BUS_LOW && port != BUS_HIGH) return;
    // The synchronizer: an `in` sees the pin as it was half a clock before.
    Ps at = timing_.parts.pin_phases ? cycle_time(cycle) - PS_PER_CYCLE / 2 : std::numeric_limits<Ps>::max();
    mcu_.drive(port, data_mask(port), to_port(data_at(at), port));
}

void CartridgePort::tell_time(Ps at) {
    told_ = lines();
    if (cartridge_) cartridge_->at(static_cast<uint64_t>(std::max<Ps>(at, 0) / NS), told_);
}

uint8_t CartridgePort::data_at(Ps at) {
    OutputSettling::Seen seen = settling_.at(at);
    if (!seen.valid && cartridge_) return broken_data(static_cast<uint8_t>(undefined_random_()), true, at);
    PortLines lines_seen = seen.lines ? *seen.lines : lines();
    // The pull-ups hold an undriven bus high.
    uint8_t v = broken_data(cartridge_ ? cartridge_->read(lines_seen).value_or(0xFF) : 0xFF, true, at);
    if (flaky_rate_ > 0 && (lines_seen.address != sampled_.address || lines_seen.roml != sampled_.roml ||
                            lines_seen.romh != sampled_.romh)) {
        sampled_ = lines_seen;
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

// The broken lines' work on the data, with the pull-ups of the data lines'
// pins (on where the firmware's PORT bit is 1 while the pin is an input).
uint8_t CartridgePort::broken_data(uint8_t value, bool read, Ps at) {
    uint8_t pulled_up = 0;
    if (read && line_faults_.data_open())
        for (uint8_t line = 0; line < 8; ++line)
            if (mcu_.port_bit(DATA[line])) pulled_up = static_cast<uint8_t>(pulled_up | 1u << line);
    return line_faults_.data(value, read, at, pulled_up);
}

void CartridgePort::add_fault(const LineFault& fault) {
    line_faults_.add(fault);
    drive_game_exrom();
    Ps now = cycle_time(mcu_.cycle());
    changed(now, now);
}

void CartridgePort::drive_game_exrom() {
    bool game = !cartridge_ || cartridge_->game(), exrom = !cartridge_ || cartridge_->exrom();
    game = line_faults_.game().value_or(game);
    exrom = line_faults_.exrom().value_or(exrom);
    game_ = game;
    exrom_ = exrom;
    for (auto [pin, high] : {std::pair{GAME, game}, std::pair{EXROM, exrom}})
        mcu_.drive(pin.port, pin.mask(), high ? pin.mask() : 0);
}

}  // namespace vboard
