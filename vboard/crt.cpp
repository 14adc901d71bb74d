#include "crt.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "crt_image.h"

namespace vboard {

// The file form is the host's; what the models can load is checked here.
CrtImage parse_crt(const std::vector<uint8_t>& bytes) {
    brindle::CrtContents contents;
    std::string reason;
    if (!brindle::decode_crt(bytes, contents, reason)) throw std::runtime_error(reason);
    CrtImage image;
    image.hardware_type = contents.hardware_type;
    image.exrom = contents.exrom != 0;
    image.game = contents.game != 0;
    image.name = contents.name;
    for (brindle::CrtPacket& p : contents.packets) {
        std::string where = "chip packet of bank " + std::to_string(p.bank);
        size_t size = p.data.size();
        if (size == 0 || size % 0x1000)
            throw std::runtime_error(where + " holds " + std::to_string(size) + " bytes, not a whole number of 4 KiB");
        if (p.address + size > 0x10000) throw std::runtime_error(where + " runs past the top of memory");
        image.chips.push_back({p.chip_type, p.bank, p.address, std::move(p.data)});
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
    brindle::CrtContents contents;
    contents.hardware_type = image.hardware_type;
    contents.exrom = image.exrom;
    contents.game = image.game;
    contents.name = image.name;
    for (const CrtChip& chip : image.chips) contents.packets.push_back({chip.type, chip.bank, chip.load_address, chip.data});
    return brindle::encode_crt(contents);
}

}  // namespace vboard
