// Cartridge images with pseudo-random contents in the layout of each
// hardware type the board plays: for tests and demonstrations, no real ROM needed.
#pragma once

#include <cstdint>
#include <vector>

#include "crt.h"
#include "models/registry.h"

namespace vboard {

// The kernal's jump table at $FF81-$FFF3 of an 8 KiB ROM at $E000 (a JMP
// into the ROM every three bytes) and a reset vector into it, as every
// kernal replacement holds them.
void add_kernal_jump_table(std::vector<uint8_t>& rom);

// size_kb: the image's ROM size, one of the type's sizes; 0 picks its usual
// one. The header's /GAME and /EXROM are the model's lines at power-up.
// Throws std::runtime_error for a size the type does not come in, or a type
// the board has no model of.
CrtContents synthetic_image(const CartType& type, unsigned size_kb, uint32_t seed);

// The same for the first row of a type number that comes in that size.
CrtContents synthetic_image(uint16_t type, unsigned size_kb, uint32_t seed);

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
std::vector<uint8_t> image_bytes(const CrtContents& image);

// What a dump of the image gives: its chips in order, each 4 KiB piece read
// twice (a 4 KiB chip shows in both halves of the 8 KiB the board reads).
std::vector<uint8_t> dump_bytes(const CrtContents& image);

}  // namespace vboard
