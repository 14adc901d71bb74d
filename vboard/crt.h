// Cartridge images in VICE's .crt form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cartridge.h"

namespace vboard {

struct CrtChip {
    uint16_t type = 0;  // 0 ROM, 1 RAM, 2 flash
    uint16_t bank = 0;
    uint16_t load_address = 0x8000;
    std::vector<uint8_t> data;
};

struct CrtImage {
    uint16_t hardware_type = 0;
    bool exrom = true, game = true;  // line levels at power-up: true is high
    std::string name;
    std::vector<CrtChip> chips;
};

// Throws std::runtime_error with a one-line reason.
CrtImage parse_crt(const std::vector<uint8_t>& bytes);
CrtImage read_crt(const std::string& path);
std::vector<uint8_t> write_crt(const CrtImage& image);

}  // namespace vboard
