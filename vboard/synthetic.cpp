#include "synthetic.h"

#include <stdexcept>
#include <string>

namespace vboard {

CrtImage synthetic_image(uint16_t type, unsigned size_kb, uint32_t seed) {
    CrtImage image;
    image.hardware_type = type;
    image.name = "BRINDLE TEST " + std::to_string(type);
    auto chip = [&](uint16_t bank, uint16_t load, size_t kb) {
        uint32_t chip_seed = seed * 1000003u + static_cast<uint32_t>(image.chips.size());
        image.chips.push_back(CrtChip{0, bank, load, random_bytes(kb * 1024, chip_seed)});
    };
    auto lines = [&](bool exrom, bool game) {
        image.exrom = exrom;
        image.game = game;
    };
    switch (type) {
    case 0:
        if (size_kb == 0 || size_kb == 8) {
            chip(0, 0x8000, 8);
            lines(false, true);
        } else if (size_kb == 16) {
            chip(0, 0x8000, 16);
            lines(false, false);
        } else if (size_kb == 4) {  // Ultimax
            chip(0, 0xE000, 8);
            lines(true, false);
        } else {
            throw std::runtime_error("a normal cartridge holds 4 (Ultimax), 8 or 16 KiB");
        }
        break;
    case 1:
        for (uint16_t b = 0; b < 4; ++b) chip(b, 0x8000, 8);
        lines(false, true);
        break;
    case 4:
        chip(0, 0x8000, 8);
        chip(0, 0xA000, 8);
        lines(false, false);
        break;
    case 5: {
        unsigned kb = size_kb ? size_kb : 128;
        if (kb != 128 && kb != 256 && kb != 512) throw std::runtime_error("Ocean images hold 128, 256 or 512 KiB");
        for (uint16_t b = 0; b < kb / 8; ++b) chip(b, kb == 256 && b >= 16 ? 0xA000 : 0x8000, 8);
        lines(false, kb == 512);
        break;
    }
    case 7:
    case 17:
        for (uint16_t b = 0; b < 16; ++b) chip(b, 0x8000, 8);
        lines(false, true);
        break;
    case 8:
    case 21:
        for (uint16_t b = 0; b < 4; ++b) chip(b, 0x8000, 16);
        lines(false, false);
        break;
    case 15:
        for (uint16_t b = 0; b < 64; ++b) chip(b, 0x8000, 8);
        lines(false, true);
        break;
    case 19: {
        unsigned kb = size_kb ? size_kb : 128;
        if (kb % 8 || kb > 512) throw std::runtime_error("Magic Desk images hold 8 to 512 KiB in 8 KiB banks");
        for (uint16_t b = 0; b < kb / 8; ++b) chip(b, 0x8000, 8);
        lines(false, true);
        break;
    }
    case 32:
        for (uint16_t b = 0; b < 64; ++b) {
            chip(b, 0x8000, 8);
            chip(b, 0xA000, 8);
        }
        lines(true, false);
        break;
    default:
        throw std::runtime_error("no synthetic layout for cartridge type " + std::to_string(type));
    }
    return image;
}

std::vector<uint8_t> image_bytes(const CrtImage& image) {
    std::vector<uint8_t> all;
    for (const CrtChip& c : image.chips) all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

}  // namespace vboard
