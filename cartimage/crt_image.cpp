/*
 * Turns a dump into a VICE .crt image and reads such images back. crt_from_dump cuts each chip,
 * read as 8 KiB, down to its placed bytes and sets EXROM and GAME from the type's row. It also
 * orders the chips and joins 8 KiB halves into 16 KiB packets for types that want pairs.
 * encode_crt writes the 64-byte header and the CHIP packets, with every number big-endian.
 * decode_crt walks the same layout back and checks each packet's bounds before copying it.
 */
#include "crt_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cart_types.h"

namespace brindle {

namespace {

// Only the first 16 characters count; the literal's closing NUL is never compared or written.
const char SIGNATURE[] = "C64 CARTRIDGE   ";
constexpr size_t HEADER_SIZE = 0x40, PACKET_HEADER_SIZE = 0x10, SIGNATURE_SIZE = 16;
// Chip packets an image may hold: the largest image in 2 KiB chips, each a
// packet of its own. A file of more (tiny packets) is no cartridge's, and
// would take many times its size as packets.
constexpr size_t MAX_PACKETS = MAX_IMAGE_SIZE / 0x800;
using monitor::CHIP_SIZE;

void put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// There is no bounds check here: callers make sure at + 1 (at + 3 for be32) lies inside the buffer
// before calling.
unsigned be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

}  // namespace

bool is_crt_path(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F, and the lowering lets
    // a name such as "GAME.CRT" match as well.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".crt";
}

std::string fit_crt_name(const std::string& given) {
    // Emulators print the name: a control character (ESC, BEL, a line end,
    // a tab) in it would act on their terminal or break their line, so each
    // becomes a space.
    std::string name = given;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (name.size() <= CRT_NAME_SIZE) return name;
    // Not inside a UTF-8 character: its continuation bytes are 10xxxxxx.
    size_t cut = CRT_NAME_SIZE;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    // If byte 32 is a continuation byte, the cut steps back to that character's lead byte. So a
    // two-byte character at bytes 31 and 32 is dropped whole, and 31 bytes remain.
    return name.substr(0, cut);
}

std::string crt_name_for(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = stem.rfind('.');
    // The test dot > 0 keeps a name that only starts with a dot whole. For example,
    // "out/Game.v2.crt" becomes "Game.v2".
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return fit_crt_name(stem);
}

bool is_crt_image(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= SIGNATURE_SIZE && std::equal(SIGNATURE, SIGNATURE + SIGNATURE_SIZE, bytes.begin());
}

bool is_empty_chip(const std::vector<uint8_t>& bytes) {
    // An empty vector counts as empty too, because all_of holds over no elements.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

bool crt_type_known(int hardware_type) { return cart_type(hardware_type) != nullptr; }

bool valid_chip_address(int address) {
    return address == 0x8000 || address == 0xA000 || address == 0xE000 || address == 0xF000;
}

std::vector<uint8_t> placed_bytes(const std::vector<uint8_t>& chips, size_t index, const ChipPlace& place) {
    // Example: a 4 KiB chip at $F000 that was the third chip read takes 4096 bytes starting at 2 *
    // 8192 + 0x1000 = 20480, the copy in the half the .crt keeps. A full 8 KiB chip starts at
    // index * 8192. chips must hold start + size bytes.
    size_t start = index * CHIP_SIZE + (place.size < CHIP_SIZE ? (place.address & 0x1000) : 0);
    return {chips.begin() + static_cast<long>(start), chips.begin() + static_cast<long>(start + place.size)};
}

std::vector<uint8_t> rom_bytes(const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places) {
    if (places.empty()) return chips;
    std::vector<uint8_t> rom;
    for (size_t i = 0; i < places.size(); ++i) {
        std::vector<uint8_t> piece = placed_bytes(chips, i, places[i]);
        rom.insert(rom.end(), piece.begin(), piece.end());
    }
    return rom;
}

CrtContents crt_from_dump(int hardware_type, const std::string& name, const std::vector<uint8_t>& chips,
                          const std::vector<ChipPlace>& places) {
    // cart_type returns null for an unlisted type, so hardware_type must be one that
    // crt_type_known accepts.
    const CrtFacts& facts = cart_type(hardware_type)->crt;
    CrtContents image;
    image.hardware_type = static_cast<uint16_t>(hardware_type);
    image.name = fit_crt_name(name);
    image.exrom = facts.exrom;
    image.game = facts.game;
    bool ultimax = false, upper = false;
    for (const ChipPlace& p : places) {
        ultimax = ultimax || p.address >= 0xE000;
        upper = upper || p.address == 0xA000;
    }
    // Generic lines follow the chips. Any chip at $E000 or $F000 gives Ultimax (EXROM 1, GAME 0);
    // otherwise any chip at $A000 gives 16 KiB (0, 0); otherwise the image is 8 KiB (0, 1).
    if (facts.lines == CrtLines::generic) {
        image.exrom = ultimax ? 1 : 0;
        image.game = ultimax || upper ? 0 : 1;
    } else if (facts.lines == CrtLines::ocean) {
        // GAME is 1 only when the chips total exactly 512 KiB; EXROM stays as the row gives it.
        image.game = chips.size() == 512 * 1024 ? 1 : 0;
    }
    // Chips in the order cartconv writes them, whatever order the
    // definition read them in: for the types VICE loads as plain ROM or as
    // 16 KiB banks, by bank and then address ($8000 before $A000 or $E000).
    std::vector<size_t> order(places.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // stable_sort keeps dump order among chips that share a bank and address.
    if (facts.pairs || facts.lines == CrtLines::generic)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::make_pair(places[a].bank, places[a].address) < std::make_pair(places[b].bank, places[b].address);
        });
    for (size_t i : order) {
        const ChipPlace& p = places[i];
        std::vector<uint8_t> data = placed_bytes(chips, i, p);
        // Empty chips are skipped before the pairing test, so an all-0xFF lower half leaves its
        // upper half as a packet of its own.
        if (facts.omit_empty && is_empty_chip(data)) continue;
        CrtPacket* last = image.packets.empty() ? nullptr : &image.packets.back();
        // A bank's upper half joins the lower half before it into one chip.
        if (facts.pairs && !ultimax && p.address == 0xA000 && last && last->bank == p.bank &&
            last->address == 0x8000 && last->data.size() == CHIP_SIZE) {
            // The join happens only when the packet before is in the same bank, at $8000 and still
            // 8 KiB, so no packet grows past 16 KiB. last is used only before any push_back could
            // move the packets.
            last->data.insert(last->data.end(), data.begin(), data.end());
            continue;
        }
        image.packets.push_back({facts.chip_type, p.bank, p.address, std::move(data)});
    }
    return image;
}

std::vector<uint8_t> encode_crt(const CrtContents& image) {
    // The header holds the signature at 0, the header length at 0x10, the version at 0x14, the
    // type at 0x16, EXROM at 0x18, GAME at 0x19 and the name at 0x20.
    std::vector<uint8_t> out(SIGNATURE, SIGNATURE + SIGNATURE_SIZE);
    put32(out, HEADER_SIZE);
    put16(out, 0x0100);  // version 1.0
    put16(out, image.hardware_type);
    out.push_back(image.exrom);
    out.push_back(image.game);
    out.resize(0x20, 0);  // subtype 0, reserved
    // This is a plain byte cut, not one at a character boundary; names from crt_from_dump already
    // fit. Shorter names end in the zero padding up to 0x40.
    std::string name = image.name.substr(0, CRT_NAME_SIZE);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(HEADER_SIZE, 0);
    for (const CrtPacket& p : image.packets) {
        out.insert(out.end(), {'C', 'H', 'I', 'P'});
        // The packet length counts its own 16-byte header, giving for example 0x2010 for an 8 KiB
        // chip.
        put32(out, static_cast<uint32_t>(PACKET_HEADER_SIZE + p.data.size()));
        put16(out, p.chip_type);
        put16(out, p.bank);
        put16(out, p.address);
        put16(out, static_cast<unsigned>(p.data.size()));
        out.insert(out.end(), p.data.begin(), p.data.end());
    }
    return out;
}

bool decode_crt(const std::vector<uint8_t>& bytes, CrtContents& image, std::string& reason, std::string* warning) {
    if (warning) warning->clear();
    if (bytes.size() < HEADER_SIZE || !is_crt_image(bytes)) {
        reason = "not a C64 .crt image";
        return false;
    }
    // For example, a header length of 0x40 in a 0x40-byte file passes; the loop then has nothing
    // to read, and the result is an image with no packets.
    uint32_t header = be32(bytes, 0x10);
    if (header < HEADER_SIZE || header > bytes.size()) {
        reason = "header length " + std::to_string(header) + " is not between 64 and the file's size";
        return false;
    }
    // image is reset only once the header checks pass, so a refusal before this point leaves the
    // caller's image as it was.
    image = CrtContents{};
    image.hardware_type = static_cast<uint16_t>(be16(bytes, 0x16));
    image.exrom = bytes[0x18];
    image.game = bytes[0x19];
    image.name.assign(bytes.begin() + 0x20, bytes.begin() + 0x40);
    image.name.resize(std::strlen(image.name.c_str()));
    // VICE reads packets while a whole packet header follows, and takes a
    // last packet whose ROM is whole though its length runs past the end;
    // so does this, saying what it passed over.
    auto note = [&](const std::string& text) {
        if (warning) *warning += (warning->empty() ? "" : "; ") + text;
    };
    for (size_t at = header; at < bytes.size();) {
        bool whole_header = bytes.size() - at >= PACKET_HEADER_SIZE &&
                            std::equal(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 4), "CHIP");
        // Bytes that do not form a packet header are passed over with a warning when at least one
        // packet has been read, and refused when none has.
        if (!whole_header && !image.packets.empty()) {
            note(std::to_string(bytes.size() - at) + " bytes after the last chip packet are left out");
            break;
        }
        if (!whole_header) {
            reason = "damaged chip packet at offset " + std::to_string(at);
            return false;
        }
        // This is checked before the packet is read, so a file of exactly MAX_PACKETS packets is
        // accepted and one with a single packet more is refused.
        if (image.packets.size() == MAX_PACKETS) {
            reason = "more than " + std::to_string(MAX_PACKETS) + " chip packets, more than any cartridge has";
            return false;
        }
        uint32_t length = be32(bytes, at + 4);
        unsigned size = be16(bytes, at + 14);
        // A packet is refused when its length is too short for the header plus the ROM, or when
        // the ROM itself is cut off. For example, 0x2000 ROM bytes need 0x2010 bytes left in the
        // file.
        if (length < PACKET_HEADER_SIZE + size || PACKET_HEADER_SIZE + size > bytes.size() - at) {
            reason = "chip packet at offset " + std::to_string(at) + " runs past the end";
            return false;
        }
        // A length that runs past the end while the ROM is whole only adds a warning, since VICE
        // takes such a last packet.
        if (length > bytes.size() - at)
            note("the chip packet at offset " + std::to_string(at) + " is " + std::to_string(length) +
                 " bytes long, the file holds " + std::to_string(bytes.size() - at) + " of it");
        CrtPacket p;
        p.chip_type = static_cast<uint16_t>(be16(bytes, at + 8));
        p.bank = static_cast<uint16_t>(be16(bytes, at + 10));
        p.address = static_cast<uint16_t>(be16(bytes, at + 12));
        auto data = bytes.begin() + static_cast<long>(at + PACKET_HEADER_SIZE);
        p.data.assign(data, data + size);
        image.packets.push_back(std::move(p));
        // When the length overruns the file, advancing by no more than what is left makes this
        // packet the last one and ends the loop.
        at += std::min<size_t>(length, bytes.size() - at);
    }
    return true;
}

}  // namespace brindle
