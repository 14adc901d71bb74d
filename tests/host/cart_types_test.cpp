// The table of cartridge types: what the .crt writer and the board take
// from it holds together.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cart_types.h"

using namespace brindle;

namespace {

// The .crt writer takes a number's first row; the board keys its models to
// cartconv's names.
TEST(CartTypes, RowsOfANumberAgreeAndNamesAreUnique) {
    std::set<std::string> names;
    for (const CartType& row : cart_types()) {
        const CrtFacts &a = row.crt, &b = cart_type(row.type)->crt;
        EXPECT_TRUE(a.exrom == b.exrom && a.game == b.game && a.chip_type == b.chip_type && a.pairs == b.pairs &&
                    a.omit_empty == b.omit_empty && a.lines == b.lines)
            << row.cartconv << ": .crt facts unlike its number's first row";
        EXPECT_TRUE(names.insert(row.cartconv).second) << row.cartconv << " twice";
        EXPECT_TRUE(row.sizes_kb.empty() == row.definitions.empty() &&
                    row.sizes_kb.empty() == (row.layout == brindle::Layout::none))
            << row.cartconv << ": sizes, layout and definitions go together";
    }
}

}  // namespace
