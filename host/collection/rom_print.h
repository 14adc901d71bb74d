// What a collection is matched by: an image's ROM content chip by chip, as
// the checksums of each chip, with everything else a file holds (a .crt's
// name, header and packet order) left out. Dumps, .crt and .bin images and
// the entries of a DAT file all become one of these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crt_image.h"

namespace brindle {

// One chip of ROM, at most 8 KiB. Placed: by its bank and 8 KiB slot
// ($8000, $A000, $E000); in sequence (a .bin): by its number, address 0.
// A 4 KiB chip held twice over in 8 KiB is taken as the 4 KiB (for the
// types whose table has 4 KiB chips), so both forms match.
struct RomChip {
    uint16_t bank = 0, address = 0;
    uint32_t size = 0;
    std::string crc32, sha1;  // lower-case hex; sha1 may be empty (a DAT without it)
    std::string alt_sha1;     // a dump's: of the bytes before the 4 KiB were taken; else empty
};

struct RomPrint {
    bool placed = true;      // chips by bank and slot; false: in sequence
    int hardware_type = -1;  // VICE's type; -1 for a .bin
    std::string name;        // the .crt header's or DAT entry's name
    uint32_t rom_size = 0;   // bytes of ROM, the 4 KiB chips once, blank chips included
    std::vector<RomChip> chips;  // in order of bank and address; blank (all $FF) chips left out
};

// True when the type's table row (any row of the number) has 4 KiB chips:
// those read twice over in 8 KiB are taken once. True for -1 (a .bin).
bool mirrors_4k(int hardware_type);

RomChip chip_print(uint16_t bank, uint16_t address, std::vector<uint8_t> bytes, bool mirrors);
// The checksums of a blank chip (all $FF) of 4 or 8 KiB.
bool is_blank_print(const RomChip& chip);

// The print of a .crt image, and of a .bin (its chips in sequence).
RomPrint crt_print(const CrtContents& crt);
RomPrint bin_print(const std::vector<uint8_t>& bytes);

// The dump's prints: placed (with its places and a known type), and in
// sequence, as a .bin of it holds its chips.
struct DumpPrints {
    bool has_placed = false;
    RomPrint placed, sequence;
    RomPrint whole;  // the .bin as one chip, as lists of whole images hash it
};
// True for a known print of one ROM as large as the dump's .bin: a whole
// image, matched by the dump's whole print.
bool is_whole_image(const RomPrint& known, const DumpPrints& dump);
DumpPrints dump_prints(int hardware_type, const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places);

// How a known print compares with a dump's.
struct Likeness {
    size_t equal = 0;                  // chips of the dump equal to the image's
    std::vector<size_t> differing;     // the dump's chips (indexes) that the image holds otherwise
    size_t dump_only = 0, image_only = 0;  // chips on one side only
    bool exact() const { return differing.empty() && dump_only == 0 && image_only == 0 && equal > 0; }
};
bool chips_equal(const RomChip& dump, const RomChip& known);
Likeness compare_prints(const RomPrint& dump, const RomPrint& known);

// "bank 3 at $8000", or "chip 4" in sequence.
std::string chip_where(const RomPrint& print, const RomChip& chip);

}  // namespace brindle
