// Cartridges of 8 KiB banks that a register in the I/O area selects.
#include <array>
#include <stdexcept>

#include "model.h"

namespace vboard {

namespace {

// Ocean: $DE00 bits 0-5 bank, shown on /ROML and /ROMH alike; smaller
// cartridges mirror. 512 KiB ones start as 8 KiB cartridges.
class Ocean : public Model {
public:
    explicit Ocean(const CrtContents& image)
        : Model(image, banks_of(image, K8) * K8, banked(K8, 64, true)) {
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
    explicit FunPlay(const CrtContents& image)
        : Model(image, 16 * K8, [](const CrtPacket& c) -> std::optional<size_t> {
              if (c.address != 0x8000 || c.data.size() != K8 || (c.bank & ~0x39)) return std::nullopt;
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

// C64 Game System, System 3: a write to $DE00 + n selects bank n, a read
// bank 0.
class GameSystem : public Model {
public:
    explicit GameSystem(const CrtContents& image) : Model(image, 64 * K8, banked(K8, 64)) {}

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
    explicit Dinamic(const CrtContents& image) : Model(image, 16 * K8, banked(K8, 16)) {}

protected:
    void io_read_done(bool io2, uint8_t offset) override {
        if (!io2 && offset < 16) bank_ = offset;
    }
};

// Magic Desk, Domark, HES Australia: $DE00 bits 0-6 bank (up to 1 MiB),
// bit 7 off; smaller cartridges mirror.
class MagicDesk : public Model {
public:
    explicit MagicDesk(const CrtContents& image)
        : Model(image, std::max<size_t>(4, banks_of(image, K8)) * K8, banked(K8, 128, true)) {}

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2) return;
        bank_ = v & 0x7F;
        mode_ = (v & 0x80) ? OFF : GAME_8K;
    }
};

// Structured BASIC: two 8 KiB banks; any access to $DE00 + n selects bank 0
// (n = 0, 1), bank 1 (n = 2) or switches off (n = 3), all modulo 4.
class StructuredBasic : public Model {
public:
    explicit StructuredBasic(const CrtContents& image) : Model(image, 2 * K8, banked(K8, 2)) {}

protected:
    void io_write(bool io2, uint8_t offset, uint8_t) override { io_read_done(io2, offset); }
    void io_read_done(bool io2, uint8_t offset) override {
        if (io2) return;
        bank_ = (offset & 3) >= 2 ? 1 : 0;
        mode_ = (offset & 3) == 3 ? OFF : GAME_8K;
    }
};

// Easy Calc Result: 8 KiB on /ROML and two 8 KiB banks on /ROMH; a write
// to $DE00-$DEFF selects the bank by its address's A0.
class EasyCalc : public Model {
public:
    explicit EasyCalc(const CrtContents& image)
        : Model(image, 3 * K8, [](const CrtPacket& c) -> std::optional<size_t> {
              if (c.data.size() != K8) return std::nullopt;
              if (c.address == 0x8000 && c.bank == 0) return 0;
              if (c.address == 0xA000 && c.bank < 2) return (1 + c.bank) * K8;
              return std::nullopt;
          }) {
        mode_ = GAME_16K;
    }

protected:
    std::optional<uint8_t> roml(uint16_t a) const override { return rom(a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom((1 + bank_) * K8 + a); }
    void io_write(bool io2, uint8_t offset, uint8_t) override {
        if (!io2) bank_ = offset & 1;
    }
};

// Zaxxon, Super Zaxxon: 4 KiB on /ROML (read twice over; 8 KiB taken too)
// and two 8 KiB banks on /ROMH; a /ROML access selects the bank by its A12.
// The port tells the lines at each edge of a select: A12 as a /ROML access
// begins and as it ends is the bank.
class Zaxxon : public Model {
public:
    explicit Zaxxon(const CrtContents& image)
        : Model(image, 3 * K8, [](const CrtPacket& c) -> std::optional<size_t> {
              if (c.address == 0x8000 && c.bank == 0 && (c.data.size() == K8 || c.data.size() == 0x1000)) return 0;
              if (c.address == 0xA000 && c.bank < 2 && c.data.size() == K8) return (1 + c.bank) * K8;
              return std::nullopt;
          }) {
        mode_ = GAME_16K;
    }
    void at(uint64_t, const PortLines& lines) override {
        if (lines.roml || roml_) bank_ = (lines.address & 0x1000) ? 1 : 0;
        roml_ = lines.roml;
    }

protected:
    std::optional<uint8_t> roml(uint16_t a) const override { return rom(a); }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom((1 + bank_) * K8 + a); }

private:
    bool roml_ = false;
};

// Kingsoft: 24 KiB. Bank 0 on /ROML; /ROMH shows bank 1 after a read of
// $DE00 (16 KiB game, as at power-up) and bank 2 after a write (Ultimax).
class Kingsoft : public Model {
public:
    explicit Kingsoft(const CrtContents& image) : Model(image, 3 * K8, banked(K8, 3)) { mode_ = GAME_16K; }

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
    explicit Rgcd(const CrtContents& image) : Model(image, 8 * K8, banked(K8, 8)) {
        if (banks_of(image, K8) != 8) throw std::runtime_error("RGCD images hold 8 banks of 8 KiB");
    }

protected:
    void io_write(bool io2, uint8_t, uint8_t v) override {
        if (io2 || off_) return;
        off_ = (v & 8) != 0;
        if (off_) {
            mode_ = OFF;
            for_good("bit 3 of $DE00 switches the cartridge off", v);
        }
        else bank_ = v & 7;
    }

private:
    bool off_ = false;
};

// Silverrock 128: a write to $DE00 selects the bank whose bit 0 is the
// value's bit 7 and bits 1-3 its bits 4-6; a write to $DE01-$DE0F, the bank
// its offset names when the value names the same, and bank 0 otherwise, as
// does a write anywhere else in $DE00-$DEFF. Reads do nothing.
class Silverrock : public Model {
public:
    explicit Silverrock(const CrtContents& image) : Model(image, 16 * K8, banked(K8, 16)) {}

protected:
    void io_write(bool io2, uint8_t offset, uint8_t v) override {
        if (io2) return;
        size_t named = static_cast<size_t>((v >> 4) & 7) << 1 | v >> 7;
        bank_ = offset == 0 || offset == named ? named : 0;
    }
};

}  // namespace

std::unique_ptr<Cartridge> make_ocean(const CrtContents& image) { return std::make_unique<Ocean>(image); }
std::unique_ptr<Cartridge> make_fun_play(const CrtContents& image) { return std::make_unique<FunPlay>(image); }
std::unique_ptr<Cartridge> make_game_system(const CrtContents& image) { return std::make_unique<GameSystem>(image); }
std::unique_ptr<Cartridge> make_dinamic(const CrtContents& image) { return std::make_unique<Dinamic>(image); }
std::unique_ptr<Cartridge> make_magic_desk(const CrtContents& image) { return std::make_unique<MagicDesk>(image); }
std::unique_ptr<Cartridge> make_structured_basic(const CrtContents& image) { return std::make_unique<StructuredBasic>(image); }
std::unique_ptr<Cartridge> make_easy_calc(const CrtContents& image) { return std::make_unique<EasyCalc>(image); }
std::unique_ptr<Cartridge> make_zaxxon(const CrtContents& image) { return std::make_unique<Zaxxon>(image); }
std::unique_ptr<Cartridge> make_kingsoft(const CrtContents& image) { return std::make_unique<Kingsoft>(image); }
std::unique_ptr<Cartridge> make_rgcd(const CrtContents& image) { return std::make_unique<Rgcd>(image); }
std::unique_ptr<Cartridge> make_silverrock(const CrtContents& image) { return std::make_unique<Silverrock>(image); }

}  // namespace vboard
