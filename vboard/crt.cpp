#include "crt.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "types.h"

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

}  // namespace

CrtImage parse_crt(const std::vector<uint8_t>& b) {
    if (b.size() < HEADER_SIZE || std::string(b.begin(), b.begin() + 16) != SIGNATURE)
        throw std::runtime_error("not a C64 cartridge image (no \"C64 CARTRIDGE\" signature)");
    CrtImage image;
    size_t header = be32(b, 0x10);
    if (header < HEADER_SIZE || header > b.size())
        throw std::runtime_error("cartridge header length " + std::to_string(header) + " is not between 64 and the file's size");
    image.hardware_type = be16(b, 0x16);
    image.exrom = b[0x18] != 0;
    image.game = b[0x19] != 0;
    image.name.assign(b.begin() + 0x20, b.begin() + 0x40);
    image.name.resize(image.name.find('\0') == std::string::npos ? image.name.size() : image.name.find('\0'));
    for (size_t at = header; at < b.size();) {
        if (b.size() - at < CHIP_HEADER_SIZE || std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) != "CHIP")
            throw std::runtime_error("damaged CHIP packet at offset " + std::to_string(at));
        uint32_t length = be32(b, at + 4);
        CrtChip chip;
        chip.type = be16(b, at + 8);
        chip.bank = be16(b, at + 10);
        chip.load_address = be16(b, at + 12);
        uint16_t size = be16(b, at + 14);
        std::string where = "CHIP packet at offset " + std::to_string(at);
        if (length < CHIP_HEADER_SIZE + size || b.size() - at < length)
            throw std::runtime_error(where + " runs past the end");
        if (size == 0 || size % 0x1000)
            throw std::runtime_error(where + " holds " + std::to_string(size) + " bytes, not a whole number of 4 KiB");
        if (chip.load_address + size > 0x10000)
            throw std::runtime_error(where + " runs past the top of memory");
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
    if (const CartType* t = cart_type_of(image)) return t->make(image);
    throw std::runtime_error("Unsupported cartridge type " + std::to_string(image.hardware_type) + ".");
}

}  // namespace vboard
