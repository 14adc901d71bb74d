// What the cartridge models share: the ROM in one array as VICE's emulation
// lays it out from the .crt's chips, the memory configurations, and where
// chips go. Each family's file holds its models (after VICE's emulation of
// each hardware type, src/c64/cart/ in VICE's sources); the registry points
// at their makers, declared at the end.
// A ROM chip answers its select whatever /GAME and /EXROM say: the board
// drives /ROML and /ROMH itself, where a C64's PLA would decode them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartridge.h"
#include "crt.h"

namespace vboard {

constexpr size_t K8 = 0x2000, K16 = 0x4000;

// VICE's memory configurations: 0 8 KiB game, 1 16 KiB game, 2 off, 3 Ultimax.
enum Mode : uint8_t { GAME_8K = 0, GAME_16K = 1, OFF = 2, ULTIMAX = 3 };

// A cartridge with its ROM in one array, as VICE's emulation lays it out
// from the .crt's chips.
class Model : public Cartridge {
public:
    bool game() const override { return !(mode_ & 1); }
    bool exrom() const override { return (mode_ & 2) != 0; }

    std::optional<uint8_t> read(const PortLines& l) const override {
        if (l.io1 || l.io2) return l.write ? std::nullopt : io_read(l.io2, static_cast<uint8_t>(l.address));
        if (flash_ && l.write) return std::nullopt;  // a flash command, not a read
        std::optional<uint8_t> value;
        auto drive = [&](std::optional<uint8_t> b) {
            if (b) value = value ? static_cast<uint8_t>(*value & *b) : *b;
        };
        if (l.roml) drive(roml(l.address & 0x1FFF));
        if (l.romh) drive(romh(l.address & 0x1FFF));
        return value;
    }

    void io_strobe(const IoStrobe& s) override {
        if (s.rom_selected)
            irreversible.push_back(std::string("strobed ") + (s.io2 ? "/IO2" : "/IO1") + " at offset " +
                                   std::to_string(s.offset) + " with a ROM select low");
        if (s.write) io_write(s.io2, s.offset, s.data.value_or(0xFF));
        else io_read_done(s.io2, s.offset);
    }

    // Where a .crt chip goes in the ROM array; none for a chip VICE refuses.
    using Place = std::function<std::optional<size_t>(const CrtPacket&)>;

protected:
    // Copies every chip to the offset place() gives; a chip it gives none
    // for is one VICE refuses for this type (named as the types' table
    // names the image's type).
    Model(const CrtContents& image, size_t size, const Place& place);

    virtual std::optional<uint8_t> roml(uint16_t a) const { return rom(bank_ * K8 + a); }
    virtual std::optional<uint8_t> romh(uint16_t) const { return std::nullopt; }
    virtual std::optional<uint8_t> io_read(bool, uint8_t) const { return std::nullopt; }
    virtual void io_write(bool, uint8_t, uint8_t) {}
    // What a read cycle of the I/O area switches.
    virtual void io_read_done(bool, uint8_t) {}

    uint8_t rom(size_t at) const { return rom_[at % rom_.size()]; }
    // A register write that only a power cycle takes back.
    void for_good(const char* what, uint8_t value) {
        irreversible.push_back(std::string("wrote ") + std::to_string(value) + ": " + what);
    }
    // The ROM's pages $1E and $1F (from base on), as /IO1 and /IO2 show them
    // on many cartridges.
    uint8_t io_page(bool io2, uint8_t offset, size_t base = 0) const {
        return rom(base + (io2 ? 0x1F00 : 0x1E00) + offset);
    }

    std::vector<uint8_t> rom_;
    size_t bank_ = 0;
    uint8_t mode_ = GAME_8K;
    bool flash_ = false;
};

// The bank mask VICE derives from the highest bank an image fills: the next
// power of two, so smaller cartridges mirror.
size_t banks_of(const CrtContents& image, size_t bank_size);

// Places 8 KiB chips at $8000 (or $A000 where allowed) by their bank field.
Model::Place banked(size_t bank_size, size_t max_banks, bool allow_a000 = false);

// Any one 8 KiB chip, wherever the .crt says it loads.
Model::Place any_8k();

// 16 KiB banks: the bank's first half on /ROML, its second on /ROMH.
class Banks16 : public Model {
protected:
    using Model::Model;
    std::optional<uint8_t> roml(uint16_t a) const override { return rom(bank_ * K16 + a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(bank_ * K16 + K8 + a); }
};

// The makers, by family.

// plain.cpp: one ROM, no banks
std::unique_ptr<Cartridge> make_generic(const CrtContents& image);
std::unique_ptr<Cartridge> make_epyx_fastload(const CrtContents& image);
std::unique_ptr<Cartridge> make_rex_utility(const CrtContents& image);
std::unique_ptr<Cartridge> make_mikro_assembler(const CrtContents& image);
std::unique_ptr<Cartridge> make_exos(const CrtContents& image);
std::unique_ptr<Cartridge> make_mach5(const CrtContents& image);

// sixteen.cpp: 16 KiB on /ROML and /ROMH, switched by the I/O area
std::unique_ptr<Cartridge> make_simons_basic(const CrtContents& image);
std::unique_ptr<Cartridge> make_westermann(const CrtContents& image);
std::unique_ptr<Cartridge> make_final_cartridge(const CrtContents& image);
std::unique_ptr<Cartridge> make_warp_speed(const CrtContents& image);

// banked_8k.cpp: 8 KiB banks
std::unique_ptr<Cartridge> make_ocean(const CrtContents& image);
std::unique_ptr<Cartridge> make_fun_play(const CrtContents& image);
std::unique_ptr<Cartridge> make_game_system(const CrtContents& image);
std::unique_ptr<Cartridge> make_dinamic(const CrtContents& image);
std::unique_ptr<Cartridge> make_magic_desk(const CrtContents& image);
std::unique_ptr<Cartridge> make_structured_basic(const CrtContents& image);
std::unique_ptr<Cartridge> make_kingsoft(const CrtContents& image);
std::unique_ptr<Cartridge> make_easy_calc(const CrtContents& image);
std::unique_ptr<Cartridge> make_zaxxon(const CrtContents& image);
std::unique_ptr<Cartridge> make_rgcd(const CrtContents& image);
std::unique_ptr<Cartridge> make_silverrock(const CrtContents& image);

// banked_16k.cpp: 16 KiB banks
std::unique_ptr<Cartridge> make_super_games(const CrtContents& image);
std::unique_ptr<Cartridge> make_comal80(const CrtContents& image);
std::unique_ptr<Cartridge> make_ross(const CrtContents& image);
std::unique_ptr<Cartridge> make_easyflash(const CrtContents& image);
std::unique_ptr<Cartridge> make_pagefox(const CrtContents& image);

// freezers.cpp: freezer and utility cartridges with registers of their own
std::unique_ptr<Cartridge> make_action_replay5(const CrtContents& image);
std::unique_ptr<Cartridge> make_atomic_power(const CrtContents& image);
std::unique_ptr<Cartridge> make_action_replay4(const CrtContents& image);
std::unique_ptr<Cartridge> make_action_replay3(const CrtContents& image);
std::unique_ptr<Cartridge> make_final_cartridge3(const CrtContents& image);
std::unique_ptr<Cartridge> make_super_snapshot5(const CrtContents& image);
std::unique_ptr<Cartridge> make_retro_replay(const CrtContents& image);

}  // namespace vboard
