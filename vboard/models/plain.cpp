// One ROM, no banks: plain 8 KiB, 16 KiB and Ultimax cartridges, and the
// single-chip ones that the I/O area switches on or off.
#include <array>
#include <stdexcept>

#include "model.h"

namespace vboard {

namespace {

// Type 0: no banking. The chips and their addresses make it an 8 KiB, a
// 16 KiB (or 12 KiB) or an Ultimax cartridge.
class Generic : public Model {
public:
    explicit Generic(const CrtContents& image)
        : Model(image, K16, [](const CrtPacket& c) -> std::optional<size_t> {
              size_t n = c.data.size();
              if (c.address == 0x8000 && n <= K16) return 0;
              if (c.address >= 0xE000 && c.address + n == 0x10000) return c.address & 0x3FFF;
              return std::nullopt;
          }) {
        bool ultimax = false;
        size_t low = 0;
        for (const CrtPacket& c : image.packets) {
            if (c.address >= 0xE000) ultimax = true;
            else low = c.data.size();
        }
        mode_ = ultimax ? ULTIMAX : low > K8 ? GAME_16K : GAME_8K;
    }

protected:
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(K8 + a); }
};

// Epyx FastLoad: one 8 KiB chip. /IO2 shows its page $1F. A capacitor holds
// /EXROM low while /ROML is low and for a while after it goes high or /IO1
// is read (512 C64 cycles, about 0.52 ms); the rest of the time the
// cartridge shows both lines high, as an empty slot does. It is charged at
// power-up.
class EpyxFastload : public Model {
public:
    explicit EpyxFastload(const CrtContents& image) : Model(image, K8, banked(K8, 1)) {}

    bool exrom() const override { return !roml_ && now_ >= low_until_; }
    void at(uint64_t ns, const PortLines& lines) override {
        if (roml_ && !lines.roml) low_until_ = ns + HOLD_NS;
        roml_ = lines.roml;
        now_ = ns;
    }

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override {
        return io2 ? std::optional<uint8_t>(io_page(io2, offset)) : std::nullopt;
    }
    void io_read_done(bool io2, uint8_t) override {
        if (!io2) low_until_ = now_ + HOLD_NS;
    }

private:
    static constexpr uint64_t HOLD_NS = 520000;
    bool roml_ = false;
    uint64_t now_ = 0, low_until_ = HOLD_NS;
};

// REX Utility: one 8 KiB chip; a read of $DF00-$DFBF switches it off, of
// $DFC0-$DFFF on.
class RexUtility : public Model {
public:
    explicit RexUtility(const CrtContents& image) : Model(image, K8, any_8k()) {}

protected:
    void io_read_done(bool io2, uint8_t offset) override {
        if (io2) mode_ = offset < 0xC0 ? OFF : GAME_8K;
    }
};

// Mikro Assembler: one 8 KiB chip; /IO1 and /IO2 show its pages $1E, $1F.
class MikroAssembler : public Model {
public:
    explicit MikroAssembler(const CrtContents& image) : Model(image, K8, any_8k()) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
};

// EXOS: one 8 KiB chip on /ROMH in Ultimax mode, a kernal replacement.
class Exos : public Model {
public:
    explicit Exos(const CrtContents& image) : Model(image, K8, any_8k()) { mode_ = ULTIMAX; }

protected:
    std::optional<uint8_t> roml(uint16_t) const override { return std::nullopt; }
    std::optional<uint8_t> romh(uint16_t a) const override { return rom(a); }
};

// MACH 5: one 8 KiB chip (a 4 KiB one shows twice); a write to /IO1
// switches it on, to /IO2 off. /IO1 and /IO2 show the ROM's pages $1E, $1F.
class Mach5 : public Model {
public:
    explicit Mach5(const CrtContents& image)
        : Model(image, K8, [](const CrtPacket& c) -> std::optional<size_t> {
              if (c.data.size() == K8 || c.data.size() == 0x1000) return 0;
              return std::nullopt;
          }) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
    void io_write(bool io2, uint8_t, uint8_t) override { mode_ = io2 ? OFF : GAME_8K; }
};

}  // namespace

std::unique_ptr<Cartridge> make_generic(const CrtContents& image) { return std::make_unique<Generic>(image); }
std::unique_ptr<Cartridge> make_epyx_fastload(const CrtContents& image) { return std::make_unique<EpyxFastload>(image); }
std::unique_ptr<Cartridge> make_rex_utility(const CrtContents& image) { return std::make_unique<RexUtility>(image); }
std::unique_ptr<Cartridge> make_mikro_assembler(const CrtContents& image) { return std::make_unique<MikroAssembler>(image); }
std::unique_ptr<Cartridge> make_exos(const CrtContents& image) { return std::make_unique<Exos>(image); }
std::unique_ptr<Cartridge> make_mach5(const CrtContents& image) { return std::make_unique<Mach5>(image); }

}  // namespace vboard
