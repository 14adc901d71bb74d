#include "crt.h"

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace vboard {

namespace {

const char SIGNATURE[] = "C64 CARTRIDGE   ";
constexpr size_t HEADER_SIZE = 0x40, CHIP_HEADER_SIZE = 0x10;

uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

// The board drives no R/W and no PHI2. R/W is held low on the board, so every
// /IO1 or /IO2 strobe is a write cycle to the cartridge; with the data bus
// released the cartridge latches the pull-ups' 0xFF.
uint8_t written(std::optional<uint8_t> data) { return data.value_or(0xFF); }

// A cartridge whose chips are 8 KiB banks on /ROML and /ROMH, one of them
// (or a pair) selected by a register in the I/O area.
class BankedCartridge : public Cartridge {
public:
    explicit BankedCartridge(const CrtImage& image) : game_(image.game), exrom_(image.exrom) {
        for (const CrtChip& c : image.chips) {
            int slot = c.load_address == 0x8000 ? 0 : 1;
            for (size_t off = 0; off < c.data.size(); off += CHIP_BYTES, ++slot) {
                Chip chip(c.data.begin() + static_cast<long>(off),
                          c.data.begin() + static_cast<long>(std::min(off + CHIP_BYTES, c.data.size())));
                while (chip.size() < CHIP_BYTES) chip.insert(chip.end(), chip.begin(), chip.end());  // 4 KiB mirrors
                chips_[{c.bank, std::min(slot, 1)}] = std::move(chip);
            }
        }
    }
    bool game() const override { return enabled_ ? game_ : true; }
    bool exrom() const override { return enabled_ ? exrom_ : true; }
    std::optional<uint8_t> read(const PortLines& lines) const override {
        if (!enabled_) return std::nullopt;
        std::optional<uint8_t> value;
        auto drive = [&](const Chip* chip) {
            if (!chip) return;
            uint8_t b = (*chip)[lines.address & 0x1FFF];
            value = value ? static_cast<uint8_t>(*value & b) : b;
        };
        if (lines.roml) drive(roml());
        if (lines.romh) drive(romh());
        return value;
    }

protected:
    const Chip* chip(int bank, int slot) const {
        auto it = chips_.find({bank, slot});
        return it == chips_.end() ? nullptr : &it->second;
    }
    virtual const Chip* roml() const { return chip(bank_, 0); }
    virtual const Chip* romh() const { return chip(bank_, 1); }

    std::map<std::pair<int, int>, Chip> chips_;
    int bank_ = 0;
    bool game_, exrom_;
    bool enabled_ = true;
};

// Type 0: no banking at all.
class Generic : public BankedCartridge {
    using BankedCartridge::BankedCartridge;
};

// Type 1: $DE00 = bits 3-4 bank, bit 0 /GAME low, bit 1 /EXROM high, bit 2
// switches the cartridge off until reset, bit 5 puts RAM on /ROML. /IO2 shows
// the last page of the current ROM bank.
class ActionReplay : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (io2 || !enabled_) return;
        uint8_t v = written(data);
        bank_ = (v >> 3) & 3;
        game_ = !(v & 0x01);
        exrom_ = (v & 0x02) != 0;
        ram_ = (v & 0x20) != 0;
        if (v & 0x04) enabled_ = false;
    }
    std::optional<uint8_t> read(const PortLines& lines) const override {
        if (enabled_ && lines.io2) {
            const Chip* rom = chip(bank_, 0);
            return rom ? std::optional<uint8_t>((*rom)[0x1F00 | (lines.address & 0xFF)]) : std::nullopt;
        }
        return BankedCartridge::read(lines);
    }

protected:
    const Chip* roml() const override { return ram_ ? &ram_contents_ : chip(bank_, 0); }

private:
    bool ram_ = false;
    Chip ram_contents_ = Chip(CHIP_BYTES, 0);
};

// Type 4: a write to $DE00 switches /ROMH's chip in (16 KiB); a read, which
// this board cannot make, would switch it out.
class SimonsBasic : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t>) override {
        if (!io2) game_ = false;
    }
};

// Type 5: $DE00 = bank (0-63); banks 16-31 of 256 KiB images sit on /ROMH.
class Ocean : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (!io2) bank_ = written(data) & 0x3F;
    }
};

// Type 7: $DE00 = bank bits 5-3 and bit 0 as bank bit 3; 0x86 switches off.
class FunPlay : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (io2) return;
        uint8_t v = written(data);
        if (v == 0x86) {
            enabled_ = false;
            return;
        }
        enabled_ = true;
        bank_ = ((v >> 3) & 7) | ((v & 1) << 3);
    }
};

// Type 8: $DF00 = 16 KiB bank in bits 0-1, bit 2 switches off, bit 3 locks.
class SuperGames : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (!io2 || locked_) return;
        uint8_t v = written(data);
        bank_ = v & 3;
        enabled_ = !(v & 4);
        locked_ = (v & 8) != 0;
    }

private:
    bool locked_ = false;
};

// Type 15: any access to $DE00+n selects bank n (0-63).
class System3 : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t offset, std::optional<uint8_t>) override {
        if (!io2) bank_ = offset & 0x3F;
    }
};

// Type 17: any access to $DE00+n selects bank n (0-15).
class Dinamic : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t offset, std::optional<uint8_t>) override {
        if (!io2) bank_ = offset & 0x0F;
    }
};

// Type 19: $DE00 = bank (0-63); bit 7 switches the cartridge off.
class MagicDesk : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (io2) return;
        uint8_t v = written(data);
        bank_ = v & 0x3F;
        enabled_ = !(v & 0x80);
    }
};

// Type 21: $DE00 = 16 KiB bank in bits 0-1.
class Comal80 : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t, std::optional<uint8_t> data) override {
        if (!io2) bank_ = written(data) & 3;
    }
};

// Type 32, ROM side: $DE00 = bank (0-63), $DE02 = mode (bit 2 set: bit 0
// pulls /GAME low, bit 1 pulls /EXROM low; clear: the boot jumper holds
// /GAME low). 256 bytes of RAM answer on /IO2.
class EasyFlash : public BankedCartridge {
public:
    using BankedCartridge::BankedCartridge;
    void io_strobe(bool io2, uint8_t offset, std::optional<uint8_t> data) override {
        uint8_t v = written(data);
        if (io2) {
            ram_[offset] = v;
        } else if (offset == 0) {
            bank_ = v & 0x3F;
        } else if (offset == 2) {
            game_ = (v & 4) ? !(v & 1) : false;
            exrom_ = !(v & 2);
        }
    }
    std::optional<uint8_t> read(const PortLines& lines) const override {
        if (lines.io2) return ram_[lines.address & 0xFF];
        return BankedCartridge::read(lines);
    }

private:
    uint8_t ram_[256] = {};
};

template <typename T>
std::unique_ptr<Cartridge> make(const CrtImage& image) {
    return std::make_unique<T>(image);
}

struct Model {
    uint16_t type;
    const char* name;
    std::unique_ptr<Cartridge> (*make)(const CrtImage&);
};

const std::vector<Model>& models() {
    static const std::vector<Model> list = {
        {0, "Normal cartridge", make<Generic>},
        {1, "Action Replay", make<ActionReplay>},
        {4, "Simons' BASIC", make<SimonsBasic>},
        {5, "Ocean type 1", make<Ocean>},
        {7, "Fun Play, Power Play", make<FunPlay>},
        {8, "Super Games", make<SuperGames>},
        {15, "C64 Game System, System 3", make<System3>},
        {17, "Dinamic", make<Dinamic>},
        {19, "Magic Desk, Domark, HES Australia", make<MagicDesk>},
        {21, "Comal-80", make<Comal80>},
        {32, "EasyFlash", make<EasyFlash>},
    };
    return list;
}

}  // namespace

CrtImage parse_crt(const std::vector<uint8_t>& b) {
    if (b.size() < HEADER_SIZE || std::string(b.begin(), b.begin() + 16) != SIGNATURE)
        throw std::runtime_error("not a C64 cartridge image (no \"C64 CARTRIDGE\" signature)");
    CrtImage image;
    size_t header = be32(b, 0x10);
    if (header < HEADER_SIZE - 0x0C || header > b.size()) throw std::runtime_error("cartridge header is damaged");
    image.hardware_type = be16(b, 0x16);
    image.exrom = b[0x18] != 0;
    image.game = b[0x19] != 0;
    image.name.assign(b.begin() + 0x20, b.begin() + 0x40);
    image.name.resize(image.name.find('\0') == std::string::npos ? image.name.size() : image.name.find('\0'));
    for (size_t at = std::max(header, HEADER_SIZE); at < b.size();) {
        if (b.size() - at < CHIP_HEADER_SIZE || std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) != "CHIP")
            throw std::runtime_error("damaged CHIP packet at offset " + std::to_string(at));
        uint32_t length = be32(b, at + 4);
        CrtChip chip;
        chip.type = be16(b, at + 8);
        chip.bank = be16(b, at + 10);
        chip.load_address = be16(b, at + 12);
        uint16_t size = be16(b, at + 14);
        if (length < CHIP_HEADER_SIZE + size || b.size() - at < length || size == 0)
            throw std::runtime_error("CHIP packet at offset " + std::to_string(at) + " runs past the end");
        auto data = b.begin() + static_cast<long>(at + CHIP_HEADER_SIZE);
        chip.data.assign(data, data + size);
        image.chips.push_back(std::move(chip));
        at += length;
    }
    if (image.chips.empty()) throw std::runtime_error("cartridge image holds no chips");
    return image;
}

CrtImage read_crt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return parse_crt(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

std::vector<uint8_t> write_crt(const CrtImage& image) {
    std::vector<uint8_t> b(SIGNATURE, SIGNATURE + 16);
    put32(b, HEADER_SIZE);
    put16(b, 0x0100);
    put16(b, image.hardware_type);
    b.push_back(image.exrom);
    b.push_back(image.game);
    b.resize(0x20, 0);
    std::string name = image.name.substr(0, 32);
    b.insert(b.end(), name.begin(), name.end());
    b.resize(HEADER_SIZE, 0);
    for (const CrtChip& chip : image.chips) {
        b.insert(b.end(), {'C', 'H', 'I', 'P'});
        put32(b, static_cast<uint32_t>(CHIP_HEADER_SIZE + chip.data.size()));
        put16(b, chip.type);
        put16(b, chip.bank);
        put16(b, chip.load_address);
        put16(b, static_cast<uint16_t>(chip.data.size()));
        b.insert(b.end(), chip.data.begin(), chip.data.end());
    }
    return b;
}

std::unique_ptr<Cartridge> make_cartridge(const CrtImage& image) {
    for (const Model& m : models())
        if (m.type == image.hardware_type) return m.make(image);
    throw std::runtime_error("Unsupported cartridge type " + std::to_string(image.hardware_type) + ".");
}

}  // namespace vboard
