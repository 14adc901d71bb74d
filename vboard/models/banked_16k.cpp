// Cartridges of 16 KiB banks (the first half on /ROML, the second on
// /ROMH) that a register in the I/O area selects.
#include <array>
#include <stdexcept>

#include "model.h"

namespace vboard {

namespace {

// Super Games: $DF00 bits 0-1 16 KiB bank, bit 2 off, bit 3 locks the
// register until reset.
class SuperGames : public Banks16 {
public:
    explicit SuperGames(const CrtContents& image) : Banks16(image, 4 * K16, banked(K16, 4)) {
        mode_ = GAME_16K;
    }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (!io2 || locked_) return;
        bank_ = v & 3;
        mode_ = (v & 4) ? OFF : GAME_16K;
        locked_ = (v & 8) != 0;
        if (locked_) for_good("bit 3 of $DF00 locks the register", v);
    }

private:
    bool locked_ = false;
};

// Comal-80: $DE00 bits 0-2 16 KiB bank (banks 4-7 on the second EPROM of
// 128 KiB cartridges, empty on 64 KiB ones), bits 5-7 mode.
class Comal80 : public Banks16 {
public:
    explicit Comal80(const CrtContents& image) : Banks16(image, 8 * K16, banked(K16, 8)) { mode_ = GAME_16K; }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2) return;
        bank_ = v & 7;
        mode_ = (v & 0xE0) == 0xE0 ? OFF : (v & 0xE0) == 0x40 ? GAME_8K : GAME_16K;
    }
};

// Pagefox: two 32 KiB EPROMs and 32 KiB of RAM. A write to $DE80-$DEFF
// takes bit 1 as the 16 KiB half and bits 2-3 as the chip: 0 and 1 the
// EPROMs, 2 the RAM, 3 nothing; bit 4 switches it off (a later write back
// on).
class Pagefox : public Banks16 {
public:
    explicit Pagefox(const CrtContents& image) : Banks16(image, 4 * K16, banked(K16, 4)) { mode_ = GAME_16K; }

protected:
    std::optional<uint8_t> roml(uint16_t a) const override { return chip(a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return chip(static_cast<uint16_t>(K8 + a)); }
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        if (io2 || offset < 0x80) return;
        select_ = (v >> 2) & 3;
        bank_ = static_cast<size_t>(select_ << 1 | ((v >> 1) & 1));
        mode_ = (v & 0x10) ? OFF : GAME_16K;
    }

private:
    std::optional<uint8_t> chip(uint16_t a) const {
        if (select_ == 3) return std::nullopt;
        if (select_ == 2) return ram_[(bank_ & 1) * K16 + a];
        return rom(bank_ * K16 + a);
    }
    std::array<uint8_t, 2 * K16> ram_{};
    unsigned select_ = 0;
};

// ROSS: 16 or 32 KiB. A read of /IO1 selects the second 16 KiB (32 KiB
// cartridges), a read of /IO2 switches off.
class Ross : public Banks16 {
public:
    explicit Ross(const CrtContents& image)
        : Banks16(image, banks_of(image, K16) * K16, banked(K16, 2)), two_(rom_.size() > K16) {
        mode_ = GAME_16K;
    }

protected:
    void io_read_done(bool io2, uint8_t) override {
        if (io2) mode_ = OFF;
        else if (two_) bank_ = 1;
    }

private:
    bool two_;
};

// EasyFlash: 64 banks of flash on /ROML and /ROMH; $DE00 bank, $DE02 mode
// (bit 2 set: bit 0 /GAME low, bit 1 /EXROM low; clear: the boot jumper
// holds /GAME low); 256 bytes of RAM on /IO2. The flash chips drive the bus
// in read cycles only.
class EasyFlash : public Banks16 {
public:
    explicit EasyFlash(const CrtContents& image)
        : Banks16(image, 64 * K16, [](const CrtPacket& c) -> std::optional<size_t> {
              if (c.bank >= 64) return std::nullopt;
              if (c.data.size() == K8 && (c.address == 0x8000 || c.address == 0xA000 || c.address == 0xE000))
                  return c.bank * K16 + (c.address & K8);
              if (c.data.size() == K16 && c.address == 0x8000) return c.bank * K16;
              return std::nullopt;
          }) {
        flash_ = true;
        mode_ = ULTIMAX;
    }

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        return io2 ? std::optional<uint8_t>(ram_[offset]) : std::nullopt;
    }
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        static constexpr uint8_t MODES[8] = {ULTIMAX, ULTIMAX, GAME_16K, GAME_16K, OFF, ULTIMAX, GAME_8K, GAME_16K};
        if (io2) ram_[offset] = v;
        else if (!(offset & 2)) bank_ = v & 0x3F;
        else mode_ = MODES[v & 7];
    }

private:
    std::array<uint8_t, 256> ram_{};
};

}  // namespace

std::unique_ptr<Cartridge> make_pagefox(const CrtContents& image) { return std::make_unique<Pagefox>(image); }
std::unique_ptr<Cartridge> make_super_games(const CrtContents& image) { return std::make_unique<SuperGames>(image); }
std::unique_ptr<Cartridge> make_comal80(const CrtContents& image) { return std::make_unique<Comal80>(image); }
std::unique_ptr<Cartridge> make_ross(const CrtContents& image) { return std::make_unique<Ross>(image); }
std::unique_ptr<Cartridge> make_easyflash(const CrtContents& image) { return std::make_unique<EasyFlash>(image); }

}  // namespace vboard
