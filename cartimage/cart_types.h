// The cartridge hardware types, one row each as VICE numbers them: how a .crt
// of the type is written, and what the shipped definitions dump of it. The
// .crt writer, the virtual board (whose models are keyed to these rows),
// identification, brindle-mkcrt, the tests, the benchmark and the README's
// table of types all take a type's facts from here.
#pragma once

#include <cstdint>
#include <vector>

namespace brindle {

// How cartconv sets a .crt's EXROM and GAME for a type.
enum class CrtLines : uint8_t {
    fixed,
    generic,  // 8 KiB, 16 KiB (or 12 KiB) or Ultimax, by the chips' addresses
    ocean,    // 512 KiB images start in 8 KiB mode, smaller ones in 16 KiB mode
};

// The header and chip packets of a .crt as cartconv (VICE 3.7.1) writes them.
struct CrtFacts {
    uint8_t exrom, game;  // header fields when the lines are fixed: 0 is the line held low
    uint8_t chip_type;    // 0 ROM, 2 flash
    bool pairs;           // 16 KiB chips: a bank's $8000 and $A000 halves in one packet
    bool omit_empty;      // chips that are all 0xFF are left out
    CrtLines lines;
};

// How the chips of an image follow one another, as cartconv writes them.
enum class Layout : uint8_t {
    none,       // no shipped definition dumps the type, so no image of it is laid out here
    normal,     // one chip at $8000 (8, 12 or 16 KiB)
    ultimax,    // 4 KiB at $F000, 8 KiB at $E000, or 8 KiB at $8000 and $E000
    banks_8k,   // 8 KiB banks 0, 1, ... at $8000 (a 4 KiB image: one 4 KiB chip)
    flash_8k,   // 8 KiB banks 0, 1, ... at $8000, flash
    banks_16k,  // 16 KiB banks 0, 1, ... at $8000
    ocean,      // 8 KiB banks at $8000; banks 16-31 of 256 KiB images at $A000
    fun_play,   // 8 KiB banks at $8000, numbered by their register value
    pair_8k,    // bank 0 at $8000 and bank 0 at $A000
    easyflash,  // banks 0-63 at $8000 and $A000, flash
    romh_banks, // bank 0 at $8000 (4 KiB in a 20 KiB image), banks 0 and 1 at $A000
};

// A type that no shipped definition dumps (one a user's definition may
// name) has its .crt facts only: no sizes, no layout, no definitions. Type 0
// has two rows, plain and Ultimax; rows of one number have the same .crt
// facts.
struct CartType {
    uint16_t type;         // VICE's hardware type number
    const char* cartconv;  // cartconv's name for it (-t)
    const char* name;
    CrtFacts crt;
    std::vector<unsigned> sizes_kb = {};        // image sizes the definitions dump; the first is the usual one
    Layout layout = Layout::none;
    std::vector<const char*> definitions = {};  // the shipped definitions that dump it, any size
    bool takes_size = false;                    // they want -s <size in KiB>
};

const std::vector<CartType>& cart_types();

// The first row of a hardware type number; null when there is none.
const CartType* cart_type(int hardware_type);

}  // namespace brindle
