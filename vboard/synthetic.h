// Cartridge images with pseudo-random contents in the layout of each
// modelled hardware type: for tests and demonstrations, no real ROM needed.
#pragma once

#include <cstdint>
#include <vector>

#include "crt.h"

namespace vboard {

// size_kb: the image's ROM size; 0 picks the type's usual size. For type 0,
// 8 and 16 give plain cartridges and 4 an Ultimax one with 8 KiB at $E000.
CrtImage synthetic_image(uint16_t type, unsigned size_kb, uint32_t seed);

// Pseudo-random bytes, every value among them; the same seed, the same bytes.
// Defined here so that tests which do not link the board can use it too.
inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    std::vector<uint8_t> b(n);
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 11);
    }
    return b;
}

// The chips' bytes in the order the image holds them.
std::vector<uint8_t> image_bytes(const CrtImage& image);

}  // namespace vboard
