#include "cartridge.h"

#include <utility>

namespace vboard {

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

}  // namespace vboard
