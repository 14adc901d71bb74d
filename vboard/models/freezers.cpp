// Freezer cartridges: banks, modes and RAM behind one register that can
// switch itself off until reset.
#include <array>
#include <stdexcept>

#include "model.h"

namespace vboard {

namespace {

// Action Replay 5 and Atomic Power: $DE00 bits 3-4 bank, bits 0-1 mode,
// bit 2 off until reset, bit 5 RAM on /ROML. The register does not decode
// R/W: a read writes whatever is on the bus (on the board, the pull-ups'
// 0xFF, which switches the cartridge off). /IO2 shows the bank's last page.
class ActionReplay5 : public Model {
public:
    ActionReplay5(const CrtContents& image, bool atomic_power)
        : Model(image, 4 * K8, banked(K8, 4)),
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
        if (v & 4) {
            active_ = false;
            for_good("bit 2 of $DE00 switches the cartridge off", v);
        }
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

// Action Replay 4 and 3: 8 KiB banks shown on /ROML and /ROMH alike; $DE00
// bit 2 off until reset, bit 3 /EXROM low; AR4: bits 0 and 4 bank, bit 1
// /GAME high; AR3: bit 0 bank. Both start in bank 1. /IO2 shows the bank's
// last page.
class ActionReplay43 : public Model {
public:
    ActionReplay43(const CrtContents& image, bool mk4)
        : Model(image, (mk4 ? 4 : 2) * K8,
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
        if (v & 4) {
            active_ = false;
            for_good("bit 2 of $DE00 switches the cartridge off", v);
        }
    }

private:
    bool mk4_, active_ = true;
};

// Final Cartridge III: 16 KiB banks; $DFFF bits 0-1 (0-3 with 16 banks)
// bank, bit 4 /EXROM high, bit 5 /GAME high, bit 7 hides the register until
// reset. /IO1 and /IO2 show the bank's pages $1E and $1F.
class FinalCartridge3 : public Banks16 {
public:
    explicit FinalCartridge3(const CrtContents& image)
        : Banks16(image, 16 * K16, banked(K16, 16)), banks_(banks_of(image, K16)) {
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
        if (!enabled_) for_good("bit 7 of $DFFF hides the register", v);
        mode_ = static_cast<uint8_t>(((v >> 3) & 2) | (((v >> 5) & 1) ^ 1));
        bank_ = v & (banks_ - 1);
    }

private:
    size_t banks_;
    bool enabled_ = true;
};

// Super Snapshot V5: 16 KiB banks; $DE00 bit 0 /GAME high, bit 1 /EXROM low
// and ROM (not RAM) on /ROML, bits 2 and 4 (and 5 with 8 banks) bank, bit 3
// off until reset. It starts as an Ultimax cartridge with RAM on /ROML. /IO1
// shows the bank's page $1E.
class SuperSnapshot5 : public Banks16 {
public:
    explicit SuperSnapshot5(const CrtContents& image)
        : Banks16(image, 8 * K16, banked(K16, 8)), banks_(banks_of(image, K16)) {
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
        if (disabled_) for_good("bit 3 of $DE00 switches the cartridge off", v);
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

// Retro Replay: 8 KiB banks of flash (the first 64 KiB reachable without the
// bank jumper); $DE00 as the Action Replay 5's, bit 7 bank bit 2; in 16 KiB
// mode /ROML shows nothing. Flash answers read cycles only.
class RetroReplay : public Model {
public:
    explicit RetroReplay(const CrtContents& image) : Model(image, 16 * K8, banked(K8, 16)) {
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
        if (v & 4) {
            active_ = false;
            for_good("bit 2 of $DE00 switches the cartridge off", v);
        }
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

}  // namespace

std::unique_ptr<Cartridge> make_action_replay5(const CrtContents& image) { return std::make_unique<ActionReplay5>(image, false); }
std::unique_ptr<Cartridge> make_atomic_power(const CrtContents& image) { return std::make_unique<ActionReplay5>(image, true); }
std::unique_ptr<Cartridge> make_action_replay4(const CrtContents& image) { return std::make_unique<ActionReplay43>(image, true); }
std::unique_ptr<Cartridge> make_action_replay3(const CrtContents& image) { return std::make_unique<ActionReplay43>(image, false); }
std::unique_ptr<Cartridge> make_final_cartridge3(const CrtContents& image) { return std::make_unique<FinalCartridge3>(image); }
std::unique_ptr<Cartridge> make_super_snapshot5(const CrtContents& image) { return std::make_unique<SuperSnapshot5>(image); }
std::unique_ptr<Cartridge> make_retro_replay(const CrtContents& image) { return std::make_unique<RetroReplay>(image); }

}  // namespace vboard
