// The cartridge types the board knows, one row each: the model that plays
// the cartridge, the sizes it comes in, how a synthetic image of it is laid
// out and the shipped definition that dumps it. brindle-mkcrt, the end-to-end
// tests and the README's table of types all come from here, and so does the
// cartridge in the slot when a .crt is loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cartridge.h"
#include "crt.h"

namespace vboard {

// How the chips of an image follow one another, as VICE's cartconv writes
// them for the type.
enum class Layout {
    normal,        // one chip at $8000 (8, 12 or 16 KiB)
    ultimax,       // 4 KiB at $F000, 8 KiB at $E000, or 8 KiB at $8000 and $E000
    banks_8k,      // 8 KiB banks 0, 1, ... at $8000 (a 4 KiB image: one 4 KiB chip)
    flash_8k,      // 8 KiB banks 0, 1, ... at $8000, flash
    banks_16k,     // 16 KiB banks 0, 1, ... at $8000
    ocean,         // 8 KiB banks at $8000; banks 16-31 of 256 KiB images at $A000
    fun_play,      // 8 KiB banks at $8000, numbered by their register value
    pair_8k,       // bank 0 at $8000 and bank 0 at $A000
    easyflash,     // banks 0-63 at $8000 and $A000, flash
};

struct CartType {
    uint16_t type;            // VICE's hardware type number
    const char* cartconv;     // cartconv's name for it (-t)
    const char* name;
    std::vector<unsigned> sizes_kb;  // image sizes; the first is the usual one
    Layout layout;
    std::vector<const char*> definitions;  // the shipped definitions that dump it, any size
    bool takes_size;          // they want -s <size in KiB>
    std::unique_ptr<Cartridge> (*make)(const CrtContents&);
};

const std::vector<CartType>& cart_types();

// The row for a type number (or cartconv's name for it) that comes in this
// size (0: any); null when none does.
const CartType* find_cart_type(const std::string& type, unsigned size_kb);

// The row for an image: by its hardware type (type 0 by its layout); null
// when no row has it.
const CartType* cart_type_of(const CrtContents& image);

// The model of the image's hardware type; throws std::runtime_error for a
// type that has none ("Unsupported cartridge type N").
std::unique_ptr<Cartridge> make_cartridge(const CrtContents& image);

}  // namespace vboard
