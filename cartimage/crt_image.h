// Dumps as VICE .crt images: the header and chip packets as VICE's cartconv
// writes them for the hardware type (its facts are in cart_types.h), and the
// file form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor_protocol.h"

namespace brindle {

// A chip as the board reads one: 8 KiB.
using monitor::CHIP_SIZE;

constexpr size_t CRT_NAME_SIZE = 32;
// Larger than any cartridge image, .bin or .crt (EasyFlash's 1 MiB and its
// headers): a file past it is refused unread.
constexpr size_t MAX_IMAGE_SIZE = size_t{4} << 20;

// Where a chip command's chip goes in a .crt: its bank as VICE numbers it, its
// load address ($8000, $A000, $E000, or $F000 for a 4 KiB Ultimax chip) and
// its true size. The board always reads 8 KiB; a 4 KiB chip shows twice in
// that, and the .crt keeps the half at (address & 0x1000).
struct ChipPlace {
    uint16_t bank = 0;
    uint16_t address = 0;
    uint16_t size = 0x2000;
};

struct CrtPacket {
    uint16_t chip_type = 0;  // 0 ROM, 2 flash
    uint16_t bank = 0;
    uint16_t address = 0;
    std::vector<uint8_t> data;
};

struct CrtContents {
    uint16_t hardware_type = 0;
    uint8_t exrom = 0, game = 0;  // header fields: 0 is the line held low
    std::string name;
    std::vector<CrtPacket> packets;
};

// True for the extension ".crt" in any case.
bool is_crt_path(const std::string& path);

// A name cut to what the header holds, at a whole UTF-8 character, each
// control character in it a space.
std::string fit_crt_name(const std::string& name);

// The name the header gets for an output file: its stem, cut to what the
// header holds.
std::string crt_name_for(const std::string& path);

// True for bytes that begin as a .crt image does (its signature).
bool is_crt_image(const std::vector<uint8_t>& bytes);
// A chip that holds nothing (all 0xFF), which cartconv leaves out.
bool is_empty_chip(const std::vector<uint8_t>& bytes);

bool crt_type_known(int hardware_type);
bool valid_chip_address(int address);

// The image of a dump: chips (8 KiB each as read, in dump order) placed by
// places, laid out as cartconv lays out the same ROM for that type.
CrtContents crt_from_dump(int hardware_type, const std::string& name, const std::vector<uint8_t>& chips,
                          const std::vector<ChipPlace>& places);

// The bytes a chip of the dump contributes to its image.
std::vector<uint8_t> placed_bytes(const std::vector<uint8_t>& chips, size_t index, const ChipPlace& place);
// The ROM of a dump as its image holds it: each chip's placed bytes in dump
// order (a 4 KiB chip once, not read twice over). The chips as read when
// places is empty.
std::vector<uint8_t> rom_bytes(const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places);

std::vector<uint8_t> encode_crt(const CrtContents& image);
// False, with a one-line reason, for what is not a .crt image VICE loads.
// What VICE passes over (bytes after the last chip packet, a last packet's
// length beyond the end of the file when its ROM is whole) is left out, and
// said in warning (empty when nothing was).
bool decode_crt(const std::vector<uint8_t>& bytes, CrtContents& image, std::string& reason,
                std::string* warning = nullptr);

}  // namespace brindle
