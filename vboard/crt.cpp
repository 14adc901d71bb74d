#include "crt.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vboard {

// The file form is the host's; what the models can load is checked here.
CrtContents parse_crt(const std::vector<uint8_t>& bytes) {
    CrtContents image;
    std::string reason;
    if (!brindle::decode_crt(bytes, image, reason)) throw std::runtime_error(reason);
    for (const CrtPacket& p : image.packets) {
        std::string where = "chip packet of bank " + std::to_string(p.bank);
        size_t size = p.data.size();
        if (size == 0 || size % 0x1000)
            throw std::runtime_error(where + " holds " + std::to_string(size) + " bytes, not a whole number of 4 KiB");
        if (p.address + size > 0x10000) throw std::runtime_error(where + " runs past the top of memory");
    }
    if (image.packets.empty()) throw std::runtime_error("cartridge image holds no chips");
    return image;
}

CrtContents read_crt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return parse_crt(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace vboard
