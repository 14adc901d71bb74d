#include "cartridge.h"

namespace vboard {

namespace {

const Pin RESET{'F', 4}, CLOCK{'F', 5}, A12{'C', 6}, ROML{'F', 6}, ROMH{'B', 6}, IO1{'B', 2},
    IO2{'F', 7};
constexpr uint8_t BUS_D = 0x9F, BUS_B = 0x30;
constexpr uint8_t GAME_BIT = 0x08, EXROM_BIT = 0x02;  // PB3, PB1

// D0-D7 to port D / port B bits and back.
uint8_t to_port_d(uint8_t v) {
    return static_cast<uint8_t>(((v & 0x01) << 3) | ((v & 0x02) << 1) | ((v & 0x04) >> 1) |
                                ((v & 0x08) >> 3) | (v & 0x10) | ((v & 0x20) << 2));
}
uint8_t to_port_b(uint8_t v) { return static_cast<uint8_t>((v >> 2) & BUS_B); }
uint8_t from_ports(uint8_t d, uint8_t b) {
    return static_cast<uint8_t>(((d >> 3) & 0x01) | ((d >> 1) & 0x02) | ((d << 1) & 0x04) |
                                ((d << 3) & 0x08) | (d & 0x10) | ((d >> 2) & 0x20) |
                                ((b << 2) & 0xC0));
}

}  // namespace

RomCartridge::RomCartridge(std::optional<Chip> roml, std::optional<Chip> romh, bool game, bool exrom)
    : roml_(std::move(roml)), romh_(std::move(romh)), game_(game), exrom_(exrom) {}

std::optional<uint8_t> RomCartridge::read(const PortLines& lines) const {
    std::optional<uint8_t> value;
    auto drive = [&](const std::optional<Chip>& chip) {
        if (!chip) return;
        uint8_t byte = (*chip)[lines.address % chip->size()];
        value = value ? static_cast<uint8_t>(*value & byte) : byte;
    };
    if (lines.roml) drive(roml_);
    if (lines.romh) drive(romh_);
    return value;
}

std::unique_ptr<RomCartridge> make_8k(Chip roml) {
    return std::make_unique<RomCartridge>(std::move(roml), std::nullopt, true, false);
}
std::unique_ptr<RomCartridge> make_16k(Chip roml, Chip romh) {
    return std::make_unique<RomCartridge>(std::move(roml), std::move(romh), false, false);
}
std::unique_ptr<RomCartridge> make_ultimax(std::optional<Chip> roml, Chip romh) {
    return std::make_unique<RomCartridge>(std::move(roml), std::move(romh), false, true);
}

CartridgePort::CartridgePort(Mcu& mcu, Cartridge* cartridge) : mcu_(mcu), cartridge_(cartridge) {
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
    return l;
}

std::optional<uint8_t> CartridgePort::board_data() const {
    bool driving = mcu_.is_output(Pin{'D', 3});
    if (!driving) return std::nullopt;
    uint8_t d = 0, b = 0;
    for (uint8_t bit = 0; bit < 8; ++bit) {
        d = static_cast<uint8_t>(d | (mcu_.port_bit(Pin{'D', bit}) << bit));
        b = static_cast<uint8_t>(b | (mcu_.port_bit(Pin{'B', bit}) << bit));
    }
    return from_ports(d, b);
}

void CartridgePort::pin_changed(const PinEdge& edge) {
    const Pin& p = edge.pin;
    if (p == RESET) {
        if (edge.level) counter_ = 0;
    } else if (p == CLOCK) {
        bool in_reset = mcu_.is_output(RESET) && mcu_.port_bit(RESET);
        if (!edge.level && !in_reset) counter_ = (counter_ + 1) & 0x0FFF;
    } else if ((p == IO1 || p == IO2) && edge.level && cartridge_) {
        cartridge_->io_strobe(p == IO2, static_cast<uint8_t>(counter_), board_data());
    } else if (!(p == A12 || p == ROML || p == ROMH || p == IO1 || p == IO2)) {
        return;  // no line the cartridge sees
    }
    update_bus();
}

void CartridgePort::update_bus() {
    std::optional<uint8_t> value;
    bool game = true, exrom = true;
    if (cartridge_) {
        value = cartridge_->read(lines());
        game = cartridge_->game();
        exrom = cartridge_->exrom();
    }
    uint8_t v = value.value_or(0xFF);  // the pull-ups hold an undriven bus high
    mcu_.drive('D', BUS_D, to_port_d(v));
    mcu_.drive('B', BUS_B | GAME_BIT | EXROM_BIT,
               static_cast<uint8_t>(to_port_b(v) | (game ? GAME_BIT : 0) | (exrom ? EXROM_BIT : 0)));
}

}  // namespace vboard
