// A cartridge without banking for tests of the board and the monitor: a chip
// on /ROML, a chip on /ROMH, or both, and every I/O strobe recorded.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cartridge.h"

namespace testsupport {

using Chip = std::vector<uint8_t>;

// Plain 8 KiB: ROML only, /EXROM low. 16 KiB: both, /GAME and /EXROM low.
// Ultimax: ROMH (and possibly ROML), /GAME low.
class RomCartridge : public vboard::Cartridge {
public:
    RomCartridge(std::optional<Chip> roml, std::optional<Chip> romh, bool game, bool exrom)
        : roml_(std::move(roml)), romh_(std::move(romh)), game_(game), exrom_(exrom) {}
    bool game() const override { return game_; }
    bool exrom() const override { return exrom_; }
    std::optional<uint8_t> read(const vboard::PortLines& lines) const override {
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

    // The lines as another cartridge plugged in (or none) would set them.
    void set_lines(bool game, bool exrom) {
        game_ = game;
        exrom_ = exrom;
    }

    // What the strobes left behind, for tests of the I/O hook.
    std::vector<vboard::IoStrobe> strobes;
    void io_strobe(const vboard::IoStrobe& strobe) override { strobes.push_back(strobe); }

private:
    std::optional<Chip> roml_, romh_;
    bool game_, exrom_;
};

inline std::unique_ptr<RomCartridge> make_8k(Chip roml) {
    return std::make_unique<RomCartridge>(std::move(roml), std::nullopt, true, false);
}
inline std::unique_ptr<RomCartridge> make_16k(Chip roml, Chip romh) {
    return std::make_unique<RomCartridge>(std::move(roml), std::move(romh), false, false);
}
inline std::unique_ptr<RomCartridge> make_ultimax(std::optional<Chip> roml, Chip romh) {
    return std::make_unique<RomCartridge>(std::move(roml), std::move(romh), false, true);
}

}  // namespace testsupport
