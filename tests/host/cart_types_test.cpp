// The table of cartridge types: what the .crt writer, the board and
// identification take from it holds together.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "cart_types.h"
#include "identify.h"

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

// Each of identification's rows is one of its type's, in sizes the type
// comes in, with a definition of the type.
TEST(CartTypes, IdentificationRowsAreTheirTypes) {
    for (const TypeRow& row : type_table()) {
        std::string what = std::to_string(row.type) + " " + row.cartconv;
        ASSERT_TRUE(row.cart && !row.cart->sizes_kb.empty()) << what << ": no row of a type that is dumped";
        EXPECT_EQ(row.cart->type, row.type) << what;
        EXPECT_TRUE(!row.sizes_kb.empty() && std::is_sorted(row.sizes_kb.begin(), row.sizes_kb.end())) << what;
        for (unsigned kb : row.sizes_kb)
            EXPECT_EQ(std::count(row.cart->sizes_kb.begin(), row.cart->sizes_kb.end(), kb), 1) << what << " " << kb;
        auto named = [&](const char* def) { return std::string(def) == row.definition; };
        EXPECT_EQ(std::count_if(row.cart->definitions.begin(), row.cart->definitions.end(), named), 1) << what;
    }
}

}  // namespace
