// Every cartridge type's pieces agree: its row of the types' table
// (cartimage/cart_types.cpp), its shipped definitions (definitions/), its rows
// of identification's table (host/identify/identify_types.cpp), its model on the virtual
// board (vboard/models/) and its row of the table of types in
// docs/definitions.md. Each failure names the piece that is missing or
// differs and the file it belongs in, in the order docs/adding-a-type.md
// adds them: definition, types' table, model, identification, docs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cart_types.h"
#include "identify.h"
#include "models/registry.h"
#include "synthetic.h"

using namespace brindle;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The row of docs/definitions.md's table of types for a row of the types'
// table.
std::string docs_row(const CartType& row) {
    std::string sizes, defs;
    for (unsigned kb : row.sizes_kb) sizes += (sizes.empty() ? "" : ", ") + std::to_string(kb);
    for (const char* def : row.definitions) defs += (defs.empty() ? "`" : ", `") + std::string(def) + "`";
    return "| " + std::to_string(row.type) + " | " + row.name + " | " + sizes + " | " + defs + " | " +
           (row.takes_size ? "the size" : "none") + " |\n";
}

std::vector<const CartType*> dumped_types() {
    std::vector<const CartType*> rows;
    for (const CartType& row : cart_types())
        if (!row.definitions.empty()) rows.push_back(&row);
    return rows;
}

class TypePieces : public testing::TestWithParam<const CartType*> {};

TEST_P(TypePieces, Agree) {
    const CartType& row = *GetParam();
    const std::string what = std::string(row.name) + " (type " + std::to_string(row.type) + ", " + row.cartconv + ")";

    // 1. The definitions.
    for (const char* def : row.definitions) {
        std::string text = file_text(std::string(SOURCE_DIR "/definitions/") + def);
        EXPECT_FALSE(text.empty()) << what << ": its definition definitions/" << def << " is missing";
        if (text.empty()) continue;
        EXPECT_NE(text.find("\ncartridge_type = " + std::to_string(row.type) + "\n"), std::string::npos)
            << what << ": definitions/" << def << " sets no `cartridge_type = " << row.type << "` on a line of its own";
        EXPECT_EQ(text.rfind("--", 0), 0u) << what << ": definitions/" << def
                                           << " does not start with comment lines saying what it dumps";
    }

    // 2. The types' table: sizes, layout and definitions go together.
    EXPECT_FALSE(row.sizes_kb.empty()) << what << ": no sizes in cartimage/cart_types.cpp";
    EXPECT_NE(row.layout, Layout::none) << what << ": no layout in cartimage/cart_types.cpp";

    // 3. The model, which takes an image of each size.
    vboard::MakeModel make = vboard::model_of(row);
    EXPECT_NE(make, nullptr) << what << ": no model in vboard/models/registry.cpp";
    if (make) {
        for (unsigned kb : row.sizes_kb) {
            EXPECT_NO_THROW(make(vboard::synthetic_image(row, kb, 1)))
                << what << ": its model (vboard/models/) refuses a " << kb << " KiB image";
        }
    }

    // 4. Identification: rows of this type cover each of its sizes.
    std::set<unsigned> identified;
    for (const TypeRow& id : type_table())
        if (std::string(id.cartconv) == row.cartconv) identified.insert(id.sizes_kb.begin(), id.sizes_kb.end());
    EXPECT_FALSE(identified.empty()) << what << ": no row in identification's table (host/identify/identify_types.cpp, type_table)";
    for (unsigned kb : row.sizes_kb) {
        if (!identified.empty()) {
            EXPECT_TRUE(identified.count(kb)) << what << ": no identification row (host/identify/identify_types.cpp) for " << kb
                                              << " KiB";
        }
    }

    // 5. The docs' table of types.
    EXPECT_NE(file_text(SOURCE_DIR "/docs/definitions.md").find(docs_row(row)), std::string::npos)
        << what << ": docs/definitions.md's table of types should hold the row\n" << docs_row(row);
}

INSTANTIATE_TEST_SUITE_P(Types, TypePieces, testing::ValuesIn(dumped_types()),
                         [](const testing::TestParamInfo<const CartType*>& info) {
                             return std::string(info.param->cartconv) + "_" + std::to_string(info.index);
                         });

// The other way round: no piece for a type the table does not dump.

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
        // The steps every row takes (Row in host/identify/identify_types.cpp), and a bank register where banks tell the size.
        const bool one_state = row.lines == LINES_8K || row.lines == LINES_16K ||
                               row.lines == LINES_ULTIMAX || row.lines == LINES_OFF;
        EXPECT_TRUE(one_state && row.roml && row.romh) << what << ": no power_up(lines, roml, romh)";
        EXPECT_TRUE(row.hint) << what << ": no hint(...)";
        const bool by_banks = row.size_rule == SizeRule::period || row.size_rule == SizeRule::blank_tail;
        EXPECT_EQ(by_banks, row.bank_kb != 0) << what << ": banks(...) go with size_by(period or blank_tail)";
        auto named = [&](const char* def) { return std::string(def) == row.definition; };
        EXPECT_EQ(std::count_if(row.cart->definitions.begin(), row.cart->definitions.end(), named), 1) << what;
    }
}

// The board plays the types the shipped definitions dump, each by a model
// keyed to its row, and no other.
TEST(TypesTable, AModelForEveryDumpedTypeAndNoOther) {
    for (const CartType& row : brindle::cart_types())
        EXPECT_EQ(vboard::model_of(row) != nullptr, !row.definitions.empty()) << row.cartconv;
    for (const vboard::ModelRow& model : vboard::models()) {
        auto plays = [&](const CartType& row) { return std::string(row.cartconv) == model.cartconv; };
        EXPECT_EQ(std::count_if(brindle::cart_types().begin(), brindle::cart_types().end(), plays), 1)
            << model.cartconv << " names no row of the types' table";
    }
}

// Each shipped definition is a type's of the types' table.
TEST(TypesTable, EveryDefinitionBelongsToAType) {
    std::set<std::string> named;
    for (const CartType& row : cart_types())
        for (const char* def : row.definitions) named.insert(def);
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR "/definitions"))
        EXPECT_EQ(named.count(entry.path().filename().string()), 1u)
            << entry.path() << " belongs to no type: name it in its row of cartimage/cart_types.cpp";
}

// The docs' table of types is the types' table, for the types the
// shipped definitions dump, in its order.
TEST(TypesTable, DocsListEveryType) {
    std::string table = "| Type | Cartridge | Sizes (KiB) | Definition | `-s` |\n"
                        "|------|-----------|-------------|------------|------|\n";
    for (const CartType* row : dumped_types()) table += docs_row(*row);
    EXPECT_NE(file_text(SOURCE_DIR "/docs/definitions.md").find(table), std::string::npos)
        << "docs/definitions.md should hold:\n" << table;
    EXPECT_GE(dumped_types().size(), 27u) << "types the shipped definitions dump";
}

}  // namespace
