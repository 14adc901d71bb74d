// 16 KiB on /ROML and /ROMH that the I/O area switches between 16 KiB, 8 KiB
// and off.
#include <array>
#include <stdexcept>

#include "model.h"

namespace vboard {

namespace {

// Two 8 KiB chips (or one 16 KiB chip) on /ROML and /ROMH; a subclass says
// what the I/O area switches. Simons' BASIC, Westermann, Final Cartridge,
// Warp Speed.
class Sixteen : public Model {
public:
    Sixteen(const CrtContents& image, bool pair)
        : Model(image, K16, [pair](const CrtPacket& c) -> std::optional<size_t> {
              if (pair && c.data.size() == K8 && (c.address == 0x8000 || c.address == 0xA000))
                  return c.address - 0x8000;
              if (!pair && c.data.size() == K16 && c.address == 0x8000) return 0;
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
    explicit SimonsBasic(const CrtContents& image) : Sixteen(image, true) {}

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
    explicit Westermann(const CrtContents& image) : Sixteen(image, false) {}

protected:
    void io_read_done(bool io2, uint8_t) override {
        if (io2) mode_ = GAME_8K;
    }
};

// The Final Cartridge: any access to /IO1 switches it off, to /IO2 on; both
// show the ROM's pages $1E and $1F.
class FinalCartridge : public Sixteen {
public:
    explicit FinalCartridge(const CrtContents& image) : Sixteen(image, false) {}

protected:
    std::optional<uint8_t> io_read(bool io2, uint8_t offset) const override { return io_page(io2, offset); }
    void io_write(bool io2, uint8_t, uint8_t) override { mode_ = io2 ? GAME_16K : OFF; }
    void io_read_done(bool io2, uint8_t) override { mode_ = io2 ? GAME_16K : OFF; }
};

// Warp Speed: two writes to /IO1 switch it on, /IO2 writes off or toggle;
// /IO1 and /IO2 show the ROM's pages $1E and $1F.
class WarpSpeed : public Sixteen {
public:
    explicit WarpSpeed(const CrtContents& image) : Sixteen(image, false) {}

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

}  // namespace

std::unique_ptr<Cartridge> make_simons_basic(const CrtContents& image) { return std::make_unique<SimonsBasic>(image); }
std::unique_ptr<Cartridge> make_westermann(const CrtContents& image) { return std::make_unique<Westermann>(image); }
std::unique_ptr<Cartridge> make_final_cartridge(const CrtContents& image) { return std::make_unique<FinalCartridge>(image); }
std::unique_ptr<Cartridge> make_warp_speed(const CrtContents& image) { return std::make_unique<WarpSpeed>(image); }

}  // namespace vboard
