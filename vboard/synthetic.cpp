/*
 * Builds cartridge images whose chips hold seeded pseudo-random bytes, laid out chip by chip as
 * each hardware type's layout asks, and turns images back into flat byte runs. The type-number
 * overload finds the table row and passes it to the row overload. That overload checks the size,
 * adds one packet per chip, then builds the type's model to read the power-up /GAME and /EXROM
 * into the header.
 */
#include "synthetic.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vboard {

void add_kernal_jump_table(std::vector<uint8_t>& rom) {
    // Each offset is $FF81-$FFF3 of an 8 KiB ROM at $E000; the JMP's high address byte keeps its
    // low five bits but is forced into $E0-$FF, so 0x37 becomes 0xF7.
    for (size_t at = 0x1F81; at <= 0x1FF3; at += 3) {
        rom[at] = 0x4C;
        rom[at + 2] = static_cast<uint8_t>(0xE0 | (rom[at + 2] & 0x1F));
    }
    // The reset vector's high byte at $FFFD, forced into the ROM the same way.
    rom[0x1FFD] = static_cast<uint8_t>(0xE0 | (rom[0x1FFD] & 0x1F));
}

CrtContents synthetic_image(const CartType& type, unsigned size_kb, uint32_t seed) {
    MakeModel make = model_of(type);
    if (!make) throw std::runtime_error(std::string("the board has no model of ") + type.name + " cartridges");
    // Size 0 takes the row's first size, e.g. 8 for the Ultimax row {8, 4, 16}.
    unsigned kb = size_kb ? size_kb : type.sizes_kb.front();
    if (std::find(type.sizes_kb.begin(), type.sizes_kb.end(), kb) == type.sizes_kb.end()) {
        std::string sizes;
        for (unsigned s : type.sizes_kb) sizes += (sizes.empty() ? "" : ", ") + std::to_string(s);
        throw std::runtime_error(std::string(type.name) + " images hold " + sizes + " KiB, not " + std::to_string(kb));
    }
    CrtContents image;
    image.hardware_type = type.type;
    image.name = "BRINDLE TEST " + std::to_string(type.type);
    auto chip = [&](unsigned bank, uint16_t load, size_t chip_kb) {
        // Packet count makes each chip's seed differ: seed 1 gives 1000003 for the first chip,
        // 1000004 for the second.
        uint32_t chip_seed = seed * 1000003u + static_cast<uint32_t>(image.packets.size());
        image.packets.push_back(CrtPacket{type.crt.chip_type, static_cast<uint16_t>(bank), load, random_bytes(chip_kb * 1024, chip_seed)});
    };
    switch (type.layout) {
    case Layout::none:  // a type the board has no model of (above)
        break;
    case Layout::normal:
        chip(0, 0x8000, kb);
        break;
    case Layout::ultimax:
        if (kb == 16) chip(0, 0x8000, 8);
        // 4 KiB gives one chip at $F000, 8 KiB one at $E000, 16 KiB adds a chip at $8000 first.
        chip(0, kb == 4 ? 0xF000 : 0xE000, kb == 4 ? 4 : 8);
        break;
    case Layout::banks_8k:
    case Layout::flash_8k:
        // Below 8 KiB, e.g. a 4 KiB image, the loop adds nothing, so this single chip is the
        // image.
        if (kb < 8) chip(0, 0x8000, kb);
        for (unsigned b = 0; b < kb / 8; ++b) chip(b, 0x8000, 8);
        break;
    case Layout::banks_16k:
        for (unsigned b = 0; b < kb / 16; ++b) chip(b, 0x8000, 16);
        break;
    case Layout::ocean:
        // Only 256 KiB images load banks 16-31 at $A000.
        for (unsigned b = 0; b < kb / 8; ++b) chip(b, kb == 256 && b >= 16 ? 0xA000 : 0x8000, 8);
        break;
    case Layout::fun_play:
        // Bank field holds the register value: b = 1 gives 8, b = 8 gives 1.
        for (unsigned b = 0; b < kb / 8; ++b) chip((b & 7) << 3 | b >> 3, 0x8000, 8);
        break;
    case Layout::pair_8k:
        chip(0, 0x8000, 8);
        chip(0, 0xA000, 8);
        break;
    case Layout::romh_banks:
        chip(0, 0x8000, kb == 20 ? 4 : 8);
        chip(0, 0xA000, 8);
        chip(1, 0xA000, 8);
        break;
    case Layout::easyflash:
        for (unsigned b = 0; b < kb / 16; ++b) {
            chip(b, 0x8000, 8);
            chip(b, 0xA000, 8);
        }
        break;
    }
    // A kernal replacement works only with the kernal's jump table at
    // $FF81-$FFF3 (a JMP every three bytes into the ROM) and a reset vector
    // into it.
    if (type.type == 44 && !image.packets.empty()) add_kernal_jump_table(image.packets.back().data);
    // Building the model also checks the chips fit its ROM array, throwing otherwise.
    std::unique_ptr<Cartridge> model = make(image);
    image.exrom = model->exrom();
    image.game = model->game();
    return image;
}

CrtContents synthetic_image(uint16_t type, unsigned size_kb, uint32_t seed) {
    const CartType* row = find_cart_type(std::to_string(type), size_kb);
    if (!row) throw std::runtime_error("no synthetic layout for cartridge type " + std::to_string(type) +
                                       (size_kb ? " of " + std::to_string(size_kb) + " KiB" : ""));
    return synthetic_image(*row, size_kb, seed);
}

std::vector<uint8_t> image_bytes(const CrtContents& image) {
    std::vector<uint8_t> all;
    for (const CrtPacket& c : image.packets) all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

std::vector<uint8_t> dump_bytes(const CrtContents& image) {
    std::vector<uint8_t> all;
    for (const CrtPacket& c : image.packets) {
        for (size_t at = 0; at < c.data.size(); at += 0x2000) {
            auto piece = c.data.begin() + static_cast<long>(at);
            size_t n = std::min<size_t>(0x2000, c.data.size() - at);
            all.insert(all.end(), piece, piece + static_cast<long>(n));
            // Repeating a 4 KiB piece makes a 12 KiB chip dump as 16 KiB.
            if (n == 0x1000) all.insert(all.end(), piece, piece + 0x1000);
        }
    }
    return all;
}

}  // namespace vboard
