// The cartridge models, each after VICE's emulation of its hardware type
// (src/c64/cart/ in VICE's sources): where the .crt chips go, how the
// registers bank and switch, what answers reads and writes of the I/O area.
// A ROM chip answers its select whatever /GAME and /EXROM say: the board
// drives /ROML and /ROMH itself, where a C64's PLA would decode them.
#include "types.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

constexpr size_t K8 = 0x2000, K16 = 0x4000;

// VICE's memory configurations: 0 8 KiB game, 1 16 KiB game, 2 off, 3 Ultimax.
enum Mode : uint8_t { GAME_8K = 0, GAME_16K = 1, OFF = 2, ULTIMAX = 3 };

std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", v);
    return buf;
}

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
        if (s.write) io_write(s.io2, s.offset, s.data.value_or(0xFF));
        else io_read_done(s.io2, s.offset);
    }

    // Where a .crt chip goes in the ROM array; none for a chip VICE refuses.
    using Place = std::function<std::optional<size_t>(const CrtChip&)>;

protected:

    // Copies every chip to the offset place() gives; a chip it gives none
    // for is one VICE refuses for this type.
    Model(const CrtImage& image, const char* name, size_t size, const Place& place) : rom_(size, 0xFF) {
        for (const CrtChip& c : image.chips) {
            std::optional<size_t> at = place(c);
            if (!at || *at + c.data.size() > rom_.size())
                throw std::runtime_error(std::string(name) + " cartridges have no chip of " +
                                         std::to_string(c.data.size()) + " bytes at " + hex16(c.load_address) +
                                         " in bank " + std::to_string(c.bank));
            std::copy(c.data.begin(), c.data.end(), rom_.begin() + static_cast<long>(*at));
            // A 4 KiB chip (or the top of a 12 KiB image) lacks A12: it
            // shows in both halves of its 8 KiB.
            if (c.data.size() % K8 == 0x1000) {
                size_t top = *at + c.data.size() - 0x1000;
                std::copy_n(c.data.end() - 0x1000, 0x1000, rom_.begin() + static_cast<long>(top ^ 0x1000));
            }
        }
    }

    virtual std::optional<uint8_t> roml(uint16_t a) const { return rom(bank_ * K8 + a); }
    virtual std::optional<uint8_t> romh(uint16_t) const { return std::nullopt; }
    virtual std::optional<uint8_t> io_read(bool, uint8_t) const { return std::nullopt; }
    virtual void io_write(bool, uint8_t, uint8_t) {}
    // What a read cycle of the I/O area switches.
    virtual void io_read_done(bool, uint8_t) {}

    uint8_t rom(size_t at) const { return rom_[at % rom_.size()]; }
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
size_t banks_of(const CrtImage& image, size_t bank_size) {
    size_t top = 0;
    for (const CrtChip& c : image.chips) top = std::max<size_t>(top, c.bank + (c.data.size() + bank_size - 1) / bank_size);
    size_t n = 1;
    while (n < top) n <<= 1;
    return n;
}

// Places 8 KiB chips at $8000 (or $A000 where allowed) by their bank field.
Model::Place banked(size_t bank_size, size_t max_banks, bool allow_a000 = false) {
    return [=](const CrtChip& c) -> std::optional<size_t> {
        bool load_ok = c.load_address == 0x8000 || (allow_a000 && c.load_address == 0xA000);
        if (c.bank >= max_banks || !load_ok || c.data.size() != bank_size) return std::nullopt;
        return c.bank * bank_size;
    };
}

// Any one 8 KiB chip, wherever the .crt says it loads.
Model::Place any_8k() {
    return [](const CrtChip& c) -> std::optional<size_t> {
        return c.data.size() == K8 ? std::optional<size_t>(0) : std::nullopt;
    };
}

// 16 KiB banks: the bank's first half on /ROML, its second on /ROMH.
class Banks16 : public Model {
protected:
    using Model::Model;
    std::optional<uint8_t> roml(uint16_t a) const override { return rom(bank_ * K16 + a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(bank_ * K16 + K8 + a); }
};

// Type 0: no banking. The chips and their addresses make it an 8 KiB, a
// 16 KiB (or 12 KiB) or an Ultimax cartridge.
class Generic : public Model {
public:
    explicit Generic(const CrtImage& image)
        : Model(image, "normal", K16, [](const CrtChip& c) -> std::optional<size_t> {
              size_t n = c.data.size();
              if (c.load_address == 0x8000 && n <= K16) return 0;
              if (c.load_address >= 0xE000 && c.load_address + n == 0x10000) return c.load_address & 0x3FFF;
              return std::nullopt;
          }) {
        bool ultimax = false;
        size_t low = 0;
        for (const CrtChip& c : image.chips) {
            if (c.load_address >= 0xE000) ultimax = true;
            else low = c.data.size();
        }
        mode_ = ultimax ? ULTIMAX : low > K8 ? GAME_16K : GAME_8K;
    }

protected:
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(K8 + a); }
};

// Action Replay 5 and Atomic Power: $DE00 bits 3-4 bank, bits 0-1 mode,
// bit 2 off until reset, bit 5 RAM on /ROML. The register does not decode
// R/W: a read writes whatever is on the bus (on the board, the pull-ups'
// 0xFF, which switches the cartridge off). /IO2 shows the bank's last page.
class ActionReplay5 : public Model {
public:
    ActionReplay5(const CrtImage& image, bool atomic_power)
        : Model(image, atomic_power ? "Atomic Power" : "Action Replay", 4 * K8, banked(K8, 4)),
          atomic_power_(atomic_power) {}

protected:
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        if (!active_) return;
        if (io2) {
            if (ram_on_ || ram_at_a000_) ram_[0x1F00 | offset] = v;
            return;
        }
        bank_ = (v >> 3) & 3;
        mode_ = v & 3;
        ram_at_a000_ = atomic_power_ && (v & 0xE7) == 0x22;
        if (ram_at_a000_) mode_ = GAME_16K;
        ram_on_ = !ram_at_a000_ && (v & 0x20);
        if (v & 4) active_ = false;
    }
    void io_read_done(bool io2, uint8_t offset) override {
        if (!io2) io_write(false, offset, 0xFF);
    }
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        if (!io2 || !active_) return std::nullopt;
        if (ram_on_ || ram_at_a000_) return ram_[0x1F00 | offset];
        return io_page(io2, offset, bank_ * K8);
    }
    std::optional<uint8_t> roml(uint16_t a) const override { return ram_on_ ? ram_[a] : rom(bank_ * K8 + a); }
    std::optional<uint8_t> romh(uint16_t a) const override {
        return ram_at_a000_ ? ram_[a] : rom(bank_ * K8 + a);
    }

private:
    bool atomic_power_, active_ = true, ram_on_ = false, ram_at_a000_ = false;
    std::array<uint8_t, K8> ram_{};
};

// Final Cartridge III: 16 KiB banks; $DFFF bits 0-1 (0-3 with 16 banks)
// bank, bit 4 /EXROM high, bit 5 /GAME high, bit 7 hides the register until
// reset. /IO1 and /IO2 show the bank's pages $1E and $1F.
class FinalCartridge3 : public Banks16 {
public:
    explicit FinalCartridge3(const CrtImage& image)
        : Banks16(image, "Final Cartridge III", 16 * K16, banked(K16, 16)), banks_(banks_of(image, K16)) {
        if (banks_ != 4 && banks_ != 16) throw std::runtime_error("Final Cartridge III images hold 4 or 16 banks of 16 KiB");
        mode_ = GAME_16K;
    }

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        return io_page(io2, offset, bank_ * K16);
    }
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        if (!io2 || offset != 0xFF || !enabled_) return;
        enabled_ = !(v & 0x80);
        mode_ = static_cast<uint8_t>(((v >> 3) & 2) | (((v >> 5) & 1) ^ 1));
        bank_ = v & (banks_ - 1);
    }

private:
    size_t banks_;
    bool enabled_ = true;
};

// Two 8 KiB chips (or one 16 KiB chip) on /ROML and /ROMH; a subclass says
// what the I/O area switches. Simons' BASIC, Westermann, Final Cartridge,
// Warp Speed.
class Sixteen : public Model {
public:
    Sixteen(const CrtImage& image, const char* name, bool pair)
        : Model(image, name, K16, [pair](const CrtChip& c) -> std::optional<size_t> {
              if (pair && c.data.size() == K8 && (c.load_address == 0x8000 || c.load_address == 0xA000))
                  return c.load_address - 0x8000;
              if (!pair && c.data.size() == K16 && c.load_address == 0x8000) return 0;
              return std::nullopt;
          }) {
        mode_ = GAME_16K;
    }

protected:
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(K8 + a); }
};

// Simons' BASIC: a write to $DE00 switches 16 KiB on, a read back to 8 KiB.
class SimonsBasic : public Sixteen {
public:
    explicit SimonsBasic(const CrtImage& image) : Sixteen(image, "Simons' BASIC", true) {}

protected:
    void io_write(bool io2, uint8_t, uint8_t) override {
        if (!io2) mode_ = GAME_16K;
    }
    void io_read_done(bool io2, uint8_t) override {
        if (!io2) mode_ = GAME_8K;
    }
};

// Westermann: a read of $DF00 switches to 8 KiB.
class Westermann : public Sixteen {
public:
    explicit Westermann(const CrtImage& image) : Sixteen(image, "Westermann", false) {}

protected:
    void io_read_done(bool io2, uint8_t) override {
        if (io2) mode_ = GAME_8K;
    }
};

// The Final Cartridge: any access to /IO1 switches it off, to /IO2 on; both
// show the ROM's pages $1E and $1F.
class FinalCartridge : public Sixteen {
public:
    explicit FinalCartridge(const CrtImage& image) : Sixteen(image, "Final Cartridge", false) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
    void io_write(bool io2, uint8_t, uint8_t) override { mode_ = io2 ? GAME_16K : OFF; }
    void io_read_done(bool io2, uint8_t) override { mode_ = io2 ? GAME_16K : OFF; }
};

// Warp Speed: two writes to /IO1 switch it on, /IO2 writes off or toggle;
// /IO1 and /IO2 show the ROM's pages $1E and $1F.
class WarpSpeed : public Sixteen {
public:
    explicit WarpSpeed(const CrtImage& image) : Sixteen(image, "Warp Speed", false) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
    void io_write(bool io2, uint8_t, uint8_t) override {
        if (!io2) {
            if (last_io1_) enabled_ = true;
        } else {
            enabled_ = last_io1_ ? !enabled_ : false;
        }
        last_io1_ = !io2;
        mode_ = enabled_ ? GAME_16K : OFF;
    }

private:
    bool enabled_ = true, last_io1_ = false;
};

// Ocean: $DE00 bits 0-5 bank, shown on /ROML and /ROMH alike; smaller
// cartridges mirror. 512 KiB ones start as 8 KiB cartridges.
class Ocean : public Model {
public:
    explicit Ocean(const CrtImage& image)
        : Model(image, "Ocean", banks_of(image, K8) * K8, banked(K8, 64, true)) {
        mode_ = rom_.size() == 64 * K8 ? GAME_8K : GAME_16K;
    }

protected:
    std::optional<uint8_t> romh(uint16_t a) const override { return roml(a); }
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (!io2) bank_ = v & 0x3F;
    }
};

// Fun Play, Power Play: $DE00 bits 3-5 are bank bits 0-2, bit 0 bank bit 3;
// 0x86 switches off. A .crt numbers its chips by that register value.
class FunPlay : public Model {
public:
    explicit FunPlay(const CrtImage& image)
        : Model(image, "Fun Play", 16 * K8, [](const CrtChip& c) -> std::optional<size_t> {
              if (c.load_address != 0x8000 || c.data.size() != K8 || (c.bank & ~0x39)) return std::nullopt;
              return bank_of(static_cast<uint8_t>(c.bank)) * K8;
          }) {}

protected:
    static size_t bank_of(uint8_t v) { return ((v >> 3) & 7) | ((v & 1) << 3); }
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2) return;
        bank_ = bank_of(v);
        if ((v & 0xC6) == 0x00) mode_ = GAME_8K;
        else if ((v & 0xC6) == 0x86) mode_ = OFF;
    }
};

// Super Games: $DF00 bits 0-1 16 KiB bank, bit 2 off, bit 3 locks the
// register until reset.
class SuperGames : public Banks16 {
public:
    explicit SuperGames(const CrtImage& image) : Banks16(image, "Super Games", 4 * K16, banked(K16, 4)) {
        mode_ = GAME_16K;
    }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (!io2 || locked_) return;
        bank_ = v & 3;
        mode_ = (v & 4) ? OFF : GAME_16K;
        locked_ = (v & 8) != 0;
    }

private:
    bool locked_ = false;
};

// Epyx FastLoad: one 8 KiB chip. /IO2 shows its page $1F. On the real
// cartridge a capacitor holds /EXROM low only for a while after a read of
// /ROML or /IO1; the model has no time and keeps it low, as at power-up.
class EpyxFastload : public Model {
public:
    explicit EpyxFastload(const CrtImage& image) : Model(image, "Epyx FastLoad", K8, banked(K8, 1)) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        return io2 ? std::optional<uint8_t>(io_page(io2, offset)) : std::nullopt;
    }
};

// C64 Game System, System 3: a write to $DE00 + n selects bank n, a read
// bank 0.
class GameSystem : public Model {
public:
    explicit GameSystem(const CrtImage& image) : Model(image, "C64 Game System", 64 * K8, banked(K8, 64)) {}

protected:
    void io_write(bool io2, uint8_t offset, uint8_t) override {
        if (!io2) bank_ = offset & 0x3F;
    }
    void io_read_done(bool io2, uint8_t) override {
        if (!io2) bank_ = 0;
    }
};

// Dinamic: a read of $DE00 + n (n below 16) selects bank n; writes do
// nothing.
class Dinamic : public Model {
public:
    explicit Dinamic(const CrtImage& image) : Model(image, "Dinamic", 16 * K8, banked(K8, 16)) {}

protected:
    void io_read_done(bool io2, uint8_t offset) override {
        if (!io2 && offset < 16) bank_ = offset;
    }
};

// Magic Desk, Domark, HES Australia: $DE00 bits 0-6 bank (up to 1 MiB),
// bit 7 off; smaller cartridges mirror.
class MagicDesk : public Model {
public:
    explicit MagicDesk(const CrtImage& image)
        : Model(image, "Magic Desk", std::max<size_t>(4, banks_of(image, K8)) * K8, banked(K8, 128, true)) {}

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2) return;
        bank_ = v & 0x7F;
        mode_ = (v & 0x80) ? OFF : GAME_8K;
    }
};

// Super Snapshot V5: 16 KiB banks; $DE00 bit 0 /GAME high, bit 1 /EXROM low
// and ROM (not RAM) on /ROML, bits 2 and 4 (and 5 with 8 banks) bank, bit 3
// off until reset. It starts as an Ultimax cartridge with RAM on /ROML. /IO1
// shows the bank's page $1E.
class SuperSnapshot5 : public Banks16 {
public:
    explicit SuperSnapshot5(const CrtImage& image)
        : Banks16(image, "Super Snapshot V5", 8 * K16, banked(K16, 8)), banks_(banks_of(image, K16)) {
        if (banks_ != 4 && banks_ != 8) throw std::runtime_error("Super Snapshot V5 images hold 4 or 8 banks of 16 KiB");
        io_write(false, 0, 0);
    }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2 || disabled_) return;
        mode_ = static_cast<uint8_t>(((v & 1) ^ 1) | ((v & 2) ^ 2));
        bank_ = ((v >> 2) & 1) | (((v >> 4) & 1) << 1) | (banks_ == 8 ? ((v >> 5) & 1) << 2 : 0);
        ram_on_ = !(v & 2);
        disabled_ = (v & 8) != 0;
    }
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        if (io2 || disabled_) return std::nullopt;
        return io_page(io2, offset, bank_ * K16);
    }
    std::optional<uint8_t> roml(uint16_t a) const override {
        if (ram_on_) return ram_[a];
        return disabled_ ? std::nullopt : Banks16::roml(a);
    }

private:
    size_t banks_;
    bool ram_on_ = true, disabled_ = false;
    std::array<uint8_t, K8> ram_{};
};

// Comal-80: $DE00 bits 0-2 16 KiB bank (banks 4-7 on the second EPROM of
// 128 KiB cartridges, empty on 64 KiB ones), bits 5-7 mode.
class Comal80 : public Banks16 {
public:
    explicit Comal80(const CrtImage& image) : Banks16(image, "Comal-80", 8 * K16, banked(K16, 8)) { mode_ = GAME_16K; }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2) return;
        bank_ = v & 7;
        mode_ = (v & 0xE0) == 0xE0 ? OFF : (v & 0xE0) == 0x40 ? GAME_8K : GAME_16K;
    }
};

// ROSS: 16 or 32 KiB. A read of /IO1 selects the second 16 KiB (32 KiB
// cartridges), a read of /IO2 switches off.
class Ross : public Banks16 {
public:
    explicit Ross(const CrtImage& image)
        : Banks16(image, "ROSS", banks_of(image, K16) * K16, banked(K16, 2)), two_(rom_.size() > K16) {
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

// Action Replay 4 and 3: 8 KiB banks shown on /ROML and /ROMH alike; $DE00
// bit 2 off until reset, bit 3 /EXROM low; AR4: bits 0 and 4 bank, bit 1
// /GAME high; AR3: bit 0 bank. Both start in bank 1. /IO2 shows the bank's
// last page.
class ActionReplay43 : public Model {
public:
    ActionReplay43(const CrtImage& image, bool mk4)
        : Model(image, mk4 ? "Action Replay MK4" : "Action Replay MK3", (mk4 ? 4 : 2) * K8,
                banked(K8, mk4 ? 4 : 2)),
          mk4_(mk4) {
        bank_ = 1;
    }

protected:
    std::optional<uint8_t> romh(uint16_t a) const override { return roml(a); }
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        if (!io2 || !active_) return std::nullopt;
        return io_page(io2, offset, bank_ * K8);
    }
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2 || !active_) return;
        bool exrom_low = v & 8, game_low = mk4_ && !(v & 2);
        bank_ = mk4_ ? ((v & 1) | ((v >> 3) & 2)) : (v & 1);
        mode_ = static_cast<uint8_t>((exrom_low ? 0 : 2) | (game_low ? 1 : 0));
        if (v & 4) active_ = false;
    }

private:
    bool mk4_, active_ = true;
};

// EasyFlash: 64 banks of flash on /ROML and /ROMH; $DE00 bank, $DE02 mode
// (bit 2 set: bit 0 /GAME low, bit 1 /EXROM low; clear: the boot jumper
// holds /GAME low); 256 bytes of RAM on /IO2. The flash chips drive the bus
// in read cycles only.
class EasyFlash : public Banks16 {
public:
    explicit EasyFlash(const CrtImage& image)
        : Banks16(image, "EasyFlash", 64 * K16, [](const CrtChip& c) -> std::optional<size_t> {
              if (c.bank >= 64) return std::nullopt;
              if (c.data.size() == K8 && (c.load_address == 0x8000 || c.load_address == 0xA000 || c.load_address == 0xE000))
                  return c.bank * K16 + (c.load_address & K8);
              if (c.data.size() == K16 && c.load_address == 0x8000) return c.bank * K16;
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

// MACH 5: one 8 KiB chip (a 4 KiB one shows twice); a write to /IO1
// switches it on, to /IO2 off. /IO1 and /IO2 show the ROM's pages $1E, $1F.
class Mach5 : public Model {
public:
    explicit Mach5(const CrtImage& image)
        : Model(image, "MACH 5", K8, [](const CrtChip& c) -> std::optional<size_t> {
              if (c.data.size() == K8 || c.data.size() == 0x1000) return 0;
              return std::nullopt;
          }) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
    void io_write(bool io2, uint8_t, uint8_t) override { mode_ = io2 ? OFF : GAME_8K; }
};

// Kingsoft: 24 KiB. Bank 0 on /ROML; /ROMH shows bank 1 after a read of
// $DE00 (16 KiB game, as at power-up) and bank 2 after a write (Ultimax).
class Kingsoft : public Model {
public:
    explicit Kingsoft(const CrtImage& image) : Model(image, "Kingsoft", 3 * K8, banked(K8, 3)) { mode_ = GAME_16K; }

protected:
    std::optional<uint8_t> roml(uint16_t a) const override { return rom(a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom((mode_ == ULTIMAX ? 2 : 1) * K8 + a); }
    void io_write(bool io2, uint8_t, uint8_t) override {
        if (!io2) mode_ = ULTIMAX;
    }
    void io_read_done(bool io2, uint8_t) override {
        if (!io2) mode_ = GAME_16K;
    }
};

// RGCD: 64 KiB; $DE00 bits 0-2 bank, bit 3 off until reset.
class Rgcd : public Model {
public:
    explicit Rgcd(const CrtImage& image) : Model(image, "RGCD", 8 * K8, banked(K8, 8)) {
        if (banks_of(image, K8) != 8) throw std::runtime_error("RGCD images hold 8 banks of 8 KiB");
    }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2 || off_) return;
        off_ = (v & 8) != 0;
        if (off_) mode_ = OFF;
        else bank_ = v & 7;
    }

private:
    bool off_ = false;
};

// REX Utility: one 8 KiB chip; a read of $DF00-$DFBF switches it off, of
// $DFC0-$DFFF on.
class RexUtility : public Model {
public:
    explicit RexUtility(const CrtImage& image) : Model(image, "REX Utility", K8, any_8k()) {}

protected:
    void io_read_done(bool io2, uint8_t offset) override {
        if (io2) mode_ = offset < 0xC0 ? OFF : GAME_8K;
    }
};

// Structured BASIC: two 8 KiB banks; any access to $DE00 + n selects bank 0
// (n = 0, 1), bank 1 (n = 2) or switches off (n = 3), all modulo 4.
class StructuredBasic : public Model {
public:
    explicit StructuredBasic(const CrtImage& image) : Model(image, "Structured BASIC", 2 * K8, banked(K8, 2)) {}

protected:
    void io_write(bool io2, uint8_t offset, uint8_t) override { io_read_done(io2, offset); }
    void io_read_done(bool io2, uint8_t offset) override {
        if (io2) return;
        bank_ = (offset & 3) >= 2 ? 1 : 0;
        mode_ = (offset & 3) == 3 ? OFF : GAME_8K;
    }
};

// Mikro Assembler: one 8 KiB chip; /IO1 and /IO2 show its pages $1E, $1F.
class MikroAssembler : public Model {
public:
    explicit MikroAssembler(const CrtImage& image) : Model(image, "Mikro Assembler", K8, any_8k()) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
};

// EXOS: one 8 KiB chip on /ROMH in Ultimax mode, a kernal replacement.
class Exos : public Model {
public:
    explicit Exos(const CrtImage& image) : Model(image, "EXOS", K8, any_8k()) { mode_ = ULTIMAX; }

protected:
    std::optional<uint8_t> roml(uint16_t) const override { return std::nullopt; }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(a); }
};

// Retro Replay: 8 KiB banks of flash (the first 64 KiB reachable without the
// bank jumper); $DE00 as the Action Replay 5's, bit 7 bank bit 2; in 16 KiB
// mode /ROML shows nothing. Flash answers read cycles only.
class RetroReplay : public Model {
public:
    explicit RetroReplay(const CrtImage& image) : Model(image, "Retro Replay", 16 * K8, banked(K8, 16)) {
        size_t n = banks_of(image, K8);
        if (n != 4 && n != 8 && n != 16) throw std::runtime_error("Retro Replay images hold 4, 8 or 16 banks of 8 KiB");
        flash_ = true;
    }

protected:
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        if (!active_ || io2 || offset != 0) return;
        bank_ = ((v >> 3) & 3) | ((v >> 5) & 4);
        mode_ = v & 3;
        ram_on_ = (v & 0x20) != 0;
        if (v & 4) active_ = false;
    }
    std::optional<uint8_t> roml(uint16_t a) const override {
        if (ram_on_) return ram_[(bank_ & 3) * K8 + a];
        if (mode_ == GAME_16K) return std::nullopt;
        return rom(bank_ * K8 + a);
    }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom((ram_on_ ? bank_ & ~size_t{3} : bank_) * K8 + a); }

private:
    bool active_ = true, ram_on_ = false;
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(4 * K8, 0);
};

template <typename T>
std::unique_ptr<Cartridge> make(const CrtImage& image) {
    return std::make_unique<T>(image);
}
template <bool Flag, typename T>
std::unique_ptr<Cartridge> make_with(const CrtImage& image) {
    return std::make_unique<T>(image, Flag);
}

}  // namespace

const std::vector<CartType>& cart_types() {
    using L = Layout;
    static const std::vector<CartType> table = {
        {0, "normal", "Normal cartridge", {8, 12, 16}, L::normal, {"standard.lua"}, true, make<Generic>},
        {0, "ulti", "Ultimax cartridge", {8, 4, 16}, L::ultimax, {"standard.lua"}, true, make<Generic>},
        {1, "ar5", "Action Replay 4.2-6", {32}, L::banks_8k, {"ar5.lua"}, false, make_with<false, ActionReplay5>},
        {3, "fc3", "Final Cartridge III", {64, 256}, L::banks_16k, {"final_cartridge3.lua"}, true, make<FinalCartridge3>},
        {4, "simon", "Simons' BASIC", {16}, L::pair_8k, {"simons_basic.lua"}, false, make<SimonsBasic>},
        {5, "ocean", "Ocean", {128, 256, 512}, L::ocean, {"ocean_type_a.lua", "ocean_type_b.lua"}, true, make<Ocean>},
        {7, "fp", "Fun Play, Power Play", {128}, L::fun_play, {"fun_play.lua"}, false, make<FunPlay>},
        {8, "sg", "Super Games", {64}, L::banks_16k, {"super_games.lua"}, false, make<SuperGames>},
        {9, "ap", "Atomic Power", {32}, L::banks_8k, {"atomic_power.lua"}, false, make_with<true, ActionReplay5>},
        {10, "epyx", "Epyx FastLoad", {8}, L::banks_8k, {"epyx_fastload.lua"}, false, make<EpyxFastload>},
        {11, "wl", "Westermann Learning", {16}, L::banks_16k, {"westermann.lua"}, false, make<Westermann>},
        {12, "ru", "REX Utility", {8}, L::banks_8k, {"rex_utility.lua"}, false, make<RexUtility>},
        {13, "fc1", "The Final Cartridge", {16}, L::banks_16k, {"final_cartridge.lua"}, false, make<FinalCartridge>},
        {15, "gs", "C64 Game System, System 3", {512}, L::banks_8k, {"system3.lua"}, false, make<GameSystem>},
        {16, "ws", "Warp Speed", {16}, L::banks_16k, {"warp_speed.lua"}, false, make<WarpSpeed>},
        {17, "din", "Dinamic", {128}, L::banks_8k, {"dinamic.lua"}, false, make<Dinamic>},
        {19, "md", "Magic Desk, Domark, HES Australia", {64, 32, 128, 256, 512, 1024}, L::banks_8k, {"magic_desk.lua"},
         true, make<MagicDesk>},
        {20, "ss5", "Super Snapshot V5", {64, 128}, L::banks_16k, {"super_snapshot5.lua"}, true, make<SuperSnapshot5>},
        {21, "comal", "Comal-80", {64, 128}, L::banks_16k, {"comal80.lua"}, true, make<Comal80>},
        {22, "sb", "Structured BASIC", {16}, L::banks_8k, {"structured_basic.lua"}, false, make<StructuredBasic>},
        {23, "ross", "ROSS", {16, 32}, L::banks_16k, {"ross.lua"}, true, make<Ross>},
        {28, "mikro", "Mikro Assembler", {8}, L::banks_8k, {"mikro_assembler.lua"}, false, make<MikroAssembler>},
        {30, "ar4", "Action Replay MK4", {32}, L::banks_8k, {"ar4.lua"}, false, make_with<true, ActionReplay43>},
        {32, "easy", "EasyFlash", {1024}, L::easyflash, {"easyflash.lua"}, false, make<EasyFlash>},
        {35, "ar3", "Action Replay MK3", {16}, L::banks_8k, {"ar3.lua"}, false, make_with<false, ActionReplay43>},
        {36, "rr", "Retro Replay", {64, 32}, L::flash_8k, {"retro_replay.lua"}, true, make<RetroReplay>},
        {44, "exos", "EXOS", {8}, L::ultimax, {"exos.lua"}, false, make<Exos>},
        {51, "mach5", "MACH 5", {8, 4}, L::banks_8k, {"mach5.lua"}, true, make<Mach5>},
        {54, "ks", "Kingsoft", {24}, L::banks_8k, {"kingsoft.lua"}, false, make<Kingsoft>},
        {57, "rgcd", "RGCD", {64}, L::banks_8k, {"rgcd.lua"}, false, make<Rgcd>},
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

const CartType* cart_type_of(const CrtImage& image) {
    bool ultimax = std::any_of(image.chips.begin(), image.chips.end(), [](const CrtChip& c) { return c.load_address >= 0xE000; });
    for (const CartType& t : cart_types()) {
        if (t.type != image.hardware_type) continue;
        if (t.type == 0 && (t.layout == Layout::ultimax) != ultimax) continue;
        return &t;
    }
    return nullptr;
}

}  // namespace vboard
