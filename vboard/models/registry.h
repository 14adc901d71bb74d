// The board's cartridge models, keyed to the rows of the types' table
// (cartimage/cart_types.h): which model plays each type. The board plays every
// type that a shipped definition dumps and no other; the cartridge in the
// slot when a .crt is loaded, brindle-mkcrt and the synthetic images come
// from here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cart_types.h"
#include "cartridge.h"
#include "crt.h"

namespace vboard {

using brindle::CartType;
using brindle::Layout;

using MakeModel = std::unique_ptr<Cartridge> (*)(const CrtContents&);

struct ModelRow {
    const char* cartconv;  // the row of the types' table it plays, by cartconv's name
    MakeModel make;
};

const std::vector<ModelRow>& models();

// The model of a type's cartridge; null for a type the board does not play.
MakeModel model_of(const CartType& type);

// The row of a type the board plays, by type number (or cartconv's name for
// it), that comes in this size (0: any); null when none does.
const CartType* find_cart_type(const std::string& type, unsigned size_kb);

// The row for an image: by its hardware type (type 0 by its layout); null
// when the board plays no such type.
const CartType* cart_type_of(const CrtContents& image);

// The model of the image's hardware type; throws std::runtime_error for a
// type that has none ("Unsupported cartridge type N").
std::unique_ptr<Cartridge> make_cartridge(const CrtContents& image);

}  // namespace vboard
