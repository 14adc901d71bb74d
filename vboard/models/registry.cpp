#include "registry.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "model.h"

namespace vboard {

const std::vector<ModelRow>& models() {
    static const std::vector<ModelRow> table = {
        {"normal", make_generic},
        {"ulti", make_generic},
        {"ar5", make_action_replay5},
        {"fc3", make_final_cartridge3},
        {"simon", make_simons_basic},
        {"ocean", make_ocean},
        {"fp", make_fun_play},
        {"sg", make_super_games},
        {"ap", make_atomic_power},
        {"epyx", make_epyx_fastload},
        {"wl", make_westermann},
        {"ru", make_rex_utility},
        {"fc1", make_final_cartridge},
        {"gs", make_game_system},
        {"ws", make_warp_speed},
        {"din", make_dinamic},
        {"zaxxon", make_zaxxon},
        {"md", make_magic_desk},
        {"ss5", make_super_snapshot5},
        {"comal", make_comal80},
        {"sb", make_structured_basic},
        {"ross", make_ross},
        {"mikro", make_mikro_assembler},
        {"ar4", make_action_replay4},
        {"easy", make_easyflash},
        {"ar3", make_action_replay3},
        {"rr", make_retro_replay},
        {"exos", make_exos},
        {"mach5", make_mach5},
        {"pf", make_pagefox},
        {"ks", make_kingsoft},
        {"rgcd", make_rgcd},
        {"ecr", make_easy_calc},
        {"silver", make_silverrock},
    };
    return table;
}

MakeModel model_of(const CartType& type) {
    for (const ModelRow& m : models())
        if (std::string_view(m.cartconv) == type.cartconv) return m.make;
    return nullptr;
}

const CartType* find_cart_type(const std::string& type, unsigned size_kb) {
    for (const CartType& t : brindle::cart_types()) {
        if (!model_of(t) || (type != t.cartconv && type != std::to_string(t.type))) continue;
        if (size_kb == 0 || std::find(t.sizes_kb.begin(), t.sizes_kb.end(), size_kb) != t.sizes_kb.end()) return &t;
    }
    return nullptr;
}

const CartType* cart_type_of(const CrtContents& image) {
    bool ultimax = std::any_of(image.packets.begin(), image.packets.end(), [](const CrtPacket& c) { return c.address >= 0xE000; });
    for (const CartType& t : brindle::cart_types()) {
        if (t.type != image.hardware_type || !model_of(t)) continue;
        if (t.type == 0 && (t.layout == Layout::ultimax) != ultimax) continue;
        return &t;
    }
    return nullptr;
}

std::unique_ptr<Cartridge> make_cartridge(const CrtContents& image) {
    if (const CartType* t = cart_type_of(image)) return model_of(*t)(image);
    throw std::runtime_error("Unsupported cartridge type " + std::to_string(image.hardware_type) + ".");
}

}  // namespace vboard
