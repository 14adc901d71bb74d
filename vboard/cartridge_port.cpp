#include "cartridge_port.h"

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

}  // namespace

CartridgePort::CartridgePort(Mcu& mcu, Cartridge* cartridge, RwWiring rw)
    : mcu_(mcu), cartridge_(cartridge), rw_(rw) {
    update_bus();
}

void CartridgePort::set_cartridge(Cartridge* cartridge) {
    cartridge_ = cartridge;
    update_bus();
}

PortLines CartridgePort::lines() const {
    // A line the firmware does not drive floats high on the board.
    auto low = [&](Pin p) { return mcu_.is_output(p) && !mcu_.port_bit(p); };
    bool a12 = !mcu_.is_output(A12) || mcu_.port_bit(A12);
    PortLines l;
    l.address = static_cast<uint16_t>((a12 ? 0x1000 : 0) | counter_);
    l.roml = low(ROML);
    l.romh = low(ROMH);
    l.io1 = low(IO1);
    l.io2 = low(IO2);
    // Undriven, R/W is held high by the board's pull-up.
    l.write = rw_ == RwWiring::tied_low || low(RW);
    return l;
}

std::optional<uint8_t> CartridgePort::board_data() const {
    bool driving = mcu_.is_output(DATA[0]);
    if (!driving) return std::nullopt;
    return static_cast<uint8_t>(from_port(driven_levels(mcu_, BUS_LOW), BUS_LOW) |
                                from_port(driven_levels(mcu_, BUS_HIGH), BUS_HIGH));
}

void CartridgePort::pin_changed(const PinEdge& edge) {
    const Pin& p = edge.pin;
    if (p == COUNTER_RESET) {
        if (edge.level) counter_ = 0;
    } else if (p == COUNTER_CLOCK) {
        bool in_reset = mcu_.is_output(COUNTER_RESET) && mcu_.port_bit(COUNTER_RESET);
        if (!edge.level && !in_reset) counter_ = (counter_ + 1) & 0x0FFF;
    } else if ((p == IO1 || p == IO2) && edge.level && cartridge_) {
        cartridge_->io_strobe({p == IO2, static_cast<uint8_t>(counter_), lines().write, board_data()});
    } else if (!(p == A12 || p == ROML || p == ROMH || p == IO1 || p == IO2 || p == RW)) {
        return;  // no line the cartridge sees
    }
    update_bus();
}

void CartridgePort::set_flaky(double rate, uint32_t seed) {
    flaky_rate_ = rate;
    flaky_random_.seed(seed);
    flipped_ = 0;
}

void CartridgePort::update_bus() {
    std::optional<uint8_t> value;
    bool game = true, exrom = true;
    PortLines now = lines();
    if (cartridge_) {
        value = cartridge_->read(now);
        game = cartridge_->game();
        exrom = cartridge_->exrom();
    }
    uint8_t v = value.value_or(0xFF);  // the pull-ups hold an undriven bus high
    if (flaky_rate_ > 0 && (now.address != sampled_.address || now.roml != sampled_.roml ||
                            now.romh != sampled_.romh)) {
        sampled_ = now;
        bool fault = std::uniform_real_distribution<double>(0, 1)(flaky_random_) < flaky_rate_;
        flipped_ = fault ? static_cast<uint8_t>(1u << (flaky_random_() % 8)) : 0;
    }
    v = static_cast<uint8_t>(v ^ flipped_);
    // Each port's lines in one drive, so that the firmware never reads a
    // port half updated.
    for (char port = 'B'; port <= 'F'; ++port) {
        uint8_t mask = data_mask(port), levels = to_port(v, port);
        for (auto [pin, high] : {std::pair{GAME, game}, std::pair{EXROM, exrom}}) {
            if (pin.port != port) continue;
            mask = static_cast<uint8_t>(mask | pin.mask());
            if (high) levels = static_cast<uint8_t>(levels | pin.mask());
        }
        if (mask) mcu_.drive(port, mask, levels);
    }
}

}  // namespace vboard
