/*
 * Holds the table of cartridge hardware types and looks rows up by VICE's type number. cart_types
 * builds the table once, as a function-local static, on its first call and hands out a reference
 * to it. cart_type scans that table in row order and returns a pointer to the first row with the
 * number asked for. The table is static and never changed, so the reference and any row pointer
 * stay valid for the rest of the program.
 */
#include "cart_types.h"

namespace brindle {

// The kcs, ar2 and dsm rows give only their .crt facts, so they keep the defaults: no sizes,
// Layout::none, no definitions and takes_size false. Type 0's plain row comes before its Ultimax
// row, and that order decides which of the two cart_type returns.
const std::vector<CartType>& cart_types() {
    using L = Layout;
    // Rows with fixed lines put the row's EXROM and GAME straight into the header; crt_from_dump
    // works the lines out only for generic and ocean rows.
    constexpr CrtLines FIXED = CrtLines::fixed;
    // These are the chip type values written into each CHIP packet.
    constexpr uint8_t ROM = 0, FLASH = 2;
    // A row: type, cartconv's name, name; the .crt's EXROM and GAME, chip
    // type, 16 KiB chips, all-0xFF chips left out, how the lines are set
    // (from cartconv of VICE 3.7.1: its type table and the savers it uses);
    // sizes (the usual first), layout, definitions, -s.
    static const std::vector<CartType> table = {
        {0, "normal", "Normal cartridge", {0, 1, ROM, true, false, CrtLines::generic}, {8, 12, 16}, L::normal,
         {"standard.lua"}, true},
        {0, "ulti", "Ultimax cartridge", {0, 1, ROM, true, false, CrtLines::generic}, {8, 4, 16}, L::ultimax,
         {"standard.lua"}, true},
        {1, "ar5", "Action Replay 4.2-6", {0, 1, ROM, false, false, FIXED}, {32}, L::banks_8k, {"ar5.lua"}, false},
        {2, "kcs", "KCS Power Cartridge", {0, 0, ROM, false, false, FIXED}},
        {3, "fc3", "Final Cartridge III", {0, 0, ROM, true, false, FIXED}, {64, 256}, L::banks_16k,
         {"final_cartridge3.lua"}, true},
        {4, "simon", "Simons' BASIC", {0, 0, ROM, false, false, FIXED}, {16}, L::pair_8k, {"simons_basic.lua"}, false},
        {5, "ocean", "Ocean", {0, 0, ROM, false, false, CrtLines::ocean}, {128, 256, 512}, L::ocean,
         {"ocean_type_a.lua", "ocean_type_b.lua"}, true},
        {7, "fp", "Fun Play, Power Play", {0, 1, ROM, false, false, FIXED}, {128}, L::fun_play, {"fun_play.lua"}, false},
        {8, "sg", "Super Games", {0, 0, ROM, true, false, FIXED}, {64}, L::banks_16k, {"super_games.lua"}, false},
        {9, "ap", "Atomic Power", {0, 1, ROM, false, false, FIXED}, {32}, L::banks_8k, {"atomic_power.lua"}, false},
        {10, "epyx", "Epyx FastLoad", {0, 1, ROM, false, false, FIXED}, {8}, L::banks_8k, {"epyx_fastload.lua"}, false},
        {11, "wl", "Westermann Learning", {0, 0, ROM, true, false, FIXED}, {16}, L::banks_16k, {"westermann.lua"},
         false},
        {12, "ru", "REX Utility", {0, 1, ROM, false, false, FIXED}, {8}, L::banks_8k, {"rex_utility.lua"}, false},
        {13, "fc1", "The Final Cartridge", {0, 0, ROM, true, false, FIXED}, {16}, L::banks_16k,
         {"final_cartridge.lua"}, false},
        {15, "gs", "C64 Game System, System 3", {0, 1, ROM, false, false, FIXED}, {512}, L::banks_8k, {"system3.lua"},
         false},
        {16, "ws", "Warp Speed", {0, 0, ROM, true, false, FIXED}, {16}, L::banks_16k, {"warp_speed.lua"}, false},
        {17, "din", "Dinamic", {0, 1, ROM, false, false, FIXED}, {128}, L::banks_8k, {"dinamic.lua"}, false},
        {18, "zaxxon", "Zaxxon, Super Zaxxon", {0, 0, ROM, false, false, FIXED}, {20}, L::romh_banks, {"zaxxon.lua"},
         false},
        {19, "md", "Magic Desk, Domark, HES Australia", {0, 1, ROM, false, false, FIXED}, {64, 32, 128, 256, 512, 1024},
         L::banks_8k, {"magic_desk.lua"}, true},
        {20, "ss5", "Super Snapshot V5", {1, 0, ROM, true, false, FIXED}, {64, 128}, L::banks_16k,
         {"super_snapshot5.lua"}, true},
        {21, "comal", "Comal-80", {0, 0, ROM, true, false, FIXED}, {64, 128}, L::banks_16k, {"comal80.lua"}, true},
        {22, "sb", "Structured BASIC", {0, 1, ROM, false, false, FIXED}, {16}, L::banks_8k, {"structured_basic.lua"},
         false},
        {23, "ross", "ROSS", {0, 0, ROM, true, false, FIXED}, {16, 32}, L::banks_16k, {"ross.lua"}, true},
        {28, "mikro", "Mikro Assembler", {0, 1, ROM, false, false, FIXED}, {8}, L::banks_8k, {"mikro_assembler.lua"},
         false},
        {30, "ar4", "Action Replay MK4", {0, 1, ROM, false, false, FIXED}, {32}, L::banks_8k, {"ar4.lua"}, false},
        {32, "easy", "EasyFlash", {1, 0, FLASH, false, true, FIXED}, {1024}, L::easyflash, {"easyflash.lua"}, false},
        {35, "ar3", "Action Replay MK3", {0, 1, ROM, false, false, FIXED}, {16}, L::banks_8k, {"ar3.lua"}, false},
        {36, "rr", "Retro Replay", {0, 1, FLASH, false, false, FIXED}, {64, 32}, L::flash_8k, {"retro_replay.lua"},
         true},
        {44, "exos", "EXOS", {1, 0, ROM, false, false, FIXED}, {8}, L::ultimax, {"exos.lua"}, false},
        {50, "ar2", "Action Replay MK2", {0, 1, ROM, false, false, FIXED}},
        {51, "mach5", "MACH 5", {0, 1, ROM, false, false, FIXED}, {8, 4}, L::banks_8k, {"mach5.lua"}, true},
        {52, "dsm", "Diashow-Maker", {0, 1, ROM, false, false, FIXED}},
        {53, "pf", "Pagefox", {0, 0, ROM, true, false, FIXED}, {64}, L::banks_16k, {"pagefox.lua"}, false},
        {54, "ks", "Kingsoft", {0, 0, ROM, false, false, FIXED}, {24}, L::banks_8k, {"kingsoft.lua"}, false},
        {55, "silver", "Silverrock 128", {0, 1, ROM, false, false, FIXED}, {128}, L::banks_8k, {"silverrock.lua"},
         false},
        {57, "rgcd", "RGCD", {0, 1, ROM, false, false, FIXED}, {64}, L::banks_8k, {"rgcd.lua"}, false},
        {59, "ecr", "Easy Calc Result", {1, 1, ROM, false, false, FIXED}, {24}, L::romh_banks,
         {"easy_calc_result.lua"}, false},
    };
    // The language initialises a local static once, even when first calls come from several
    // threads at the same time.
    return table;
}

// This is a linear scan over the rows. For example, cart_type(0) yields the plain "normal" row,
// never "ulti", and cart_type(19) yields the Magic Desk row.
const CartType* cart_type(int hardware_type) {
    for (const CartType& t : cart_types())
        if (t.type == hardware_type) return &t;
    // Numbers with no row, such as 6 or 14, give null. crt_from_dump dereferences this result
    // unchecked, so its callers must pass a type that crt_type_known accepts.
    return nullptr;
}

}  // namespace brindle
