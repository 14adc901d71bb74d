#include "registry.h"

#include <algorithm>
#include <stdexcept>

#include "model.h"

namespace vboard {

const std::vector<CartType>& cart_types() {
    using L = Layout;
    static const std::vector<CartType> table = {
        {0, "normal", "Normal cartridge", {8, 12, 16}, L::normal, {"standard.lua"}, true, make_generic},
        {0, "ulti", "Ultimax cartridge", {8, 4, 16}, L::ultimax, {"standard.lua"}, true, make_generic},
        {1, "ar5", "Action Replay 4.2-6", {32}, L::banks_8k, {"ar5.lua"}, false, make_action_replay5},
        {3, "fc3", "Final Cartridge III", {64, 256}, L::banks_16k, {"final_cartridge3.lua"}, true, make_final_cartridge3},
        {4, "simon", "Simons' BASIC", {16}, L::pair_8k, {"simons_basic.lua"}, false, make_simons_basic},
        {5, "ocean", "Ocean", {128, 256, 512}, L::ocean, {"ocean_type_a.lua", "ocean_type_b.lua"}, true, make_ocean},
        {7, "fp", "Fun Play, Power Play", {128}, L::fun_play, {"fun_play.lua"}, false, make_fun_play},
        {8, "sg", "Super Games", {64}, L::banks_16k, {"super_games.lua"}, false, make_super_games},
        {9, "ap", "Atomic Power", {32}, L::banks_8k, {"atomic_power.lua"}, false, make_atomic_power},
        {10, "epyx", "Epyx FastLoad", {8}, L::banks_8k, {"epyx_fastload.lua"}, false, make_epyx_fastload},
        {11, "wl", "Westermann Learning", {16}, L::banks_16k, {"westermann.lua"}, false, make_westermann},
        {12, "ru", "REX Utility", {8}, L::banks_8k, {"rex_utility.lua"}, false, make_rex_utility},
        {13, "fc1", "The Final Cartridge", {16}, L::banks_16k, {"final_cartridge.lua"}, false, make_final_cartridge},
        {15, "gs", "C64 Game System, System 3", {512}, L::banks_8k, {"system3.lua"}, false, make_game_system},
        {16, "ws", "Warp Speed", {16}, L::banks_16k, {"warp_speed.lua"}, false, make_warp_speed},
        {17, "din", "Dinamic", {128}, L::banks_8k, {"dinamic.lua"}, false, make_dinamic},
        {19, "md", "Magic Desk, Domark, HES Australia", {64, 32, 128, 256, 512, 1024}, L::banks_8k, {"magic_desk.lua"},
         true, make_magic_desk},
        {20, "ss5", "Super Snapshot V5", {64, 128}, L::banks_16k, {"super_snapshot5.lua"}, true, make_super_snapshot5},
        {21, "comal", "Comal-80", {64, 128}, L::banks_16k, {"comal80.lua"}, true, make_comal80},
        {22, "sb", "Structured BASIC", {16}, L::banks_8k, {"structured_basic.lua"}, false, make_structured_basic},
        {23, "ross", "ROSS", {16, 32}, L::banks_16k, {"ross.lua"}, true, make_ross},
        {28, "mikro", "Mikro Assembler", {8}, L::banks_8k, {"mikro_assembler.lua"}, false, make_mikro_assembler},
        {30, "ar4", "Action Replay MK4", {32}, L::banks_8k, {"ar4.lua"}, false, make_action_replay4},
        {32, "easy", "EasyFlash", {1024}, L::easyflash, {"easyflash.lua"}, false, make_easyflash},
        {35, "ar3", "Action Replay MK3", {16}, L::banks_8k, {"ar3.lua"}, false, make_action_replay3},
        {36, "rr", "Retro Replay", {64, 32}, L::flash_8k, {"retro_replay.lua"}, true, make_retro_replay},
        {44, "exos", "EXOS", {8}, L::ultimax, {"exos.lua"}, false, make_exos},
        {51, "mach5", "MACH 5", {8, 4}, L::banks_8k, {"mach5.lua"}, true, make_mach5},
        {54, "ks", "Kingsoft", {24}, L::banks_8k, {"kingsoft.lua"}, false, make_kingsoft},
        {57, "rgcd", "RGCD", {64}, L::banks_8k, {"rgcd.lua"}, false, make_rgcd},
    };
    return table;
}

const CartType* find_cart_type(const std::string& type, unsigned size_kb) {
    for (const CartType& t : cart_types()) {
        if (type != t.cartconv && type != std::to_string(t.type)) continue;
        if (size_kb == 0 || std::find(t.sizes_kb.begin(), t.sizes_kb.end(), size_kb) != t.sizes_kb.end()) return &t;
    }
    return nullptr;
}

const CartType* cart_type_of(const CrtContents& image) {
    bool ultimax = std::any_of(image.packets.begin(), image.packets.end(), [](const CrtPacket& c) { return c.address >= 0xE000; });
    for (const CartType& t : cart_types()) {
        if (t.type != image.hardware_type) continue;
        if (t.type == 0 && (t.layout == Layout::ultimax) != ultimax) continue;
        return &t;
    }
    return nullptr;
}

std::unique_ptr<Cartridge> make_cartridge(const CrtContents& image) {
    if (const CartType* t = cart_type_of(image)) return t->make(image);
    throw std::runtime_error("Unsupported cartridge type " + std::to_string(image.hardware_type) + ".");
}

}  // namespace vboard
