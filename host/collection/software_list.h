// MAME's software lists of C64 cartridges (hash/c64_cart.xml): each
// cartridge's physical ROM chips with their CRC32 and SHA-1, its hardware
// (MAME's "slot") and line levels, its title, year and publisher. Read
// through tinyxml2; every entry is either read or skipped with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

// One physical chip of a listed cartridge.
struct ListedChip {
    enum class Status { good, bad_dump, no_dump };
    std::string name;  // the chip's name in the list
    std::string area;  // its data area: roml, romh or rom
    uint32_t offset = 0, size = 0;  // within its area
    // Where its bytes lie in the cartridge's ROM as the board reads it: the
    // areas one after another (roml, romh, rom), each in whole 8 KiB chips,
    // a chip the board reads twice over (an area smaller than 8 KiB, or a
    // chip loaded again) at each place it shows.
    std::vector<uint32_t> at;
    std::string crc32, sha1;  // lower-case hex; empty for a chip never dumped
    Status status = Status::good;
};

struct ListedCartridge {
    std::string list;  // the name of the list it is in ("c64_cart")
    std::string name;  // MAME's short name
    std::string title, year, publisher, cloneof;
    std::string slot;        // MAME's hardware name; empty for a plain ROM cartridge
    int hardware_type = -1;  // VICE's type for the slot; -1 when it has none
    int game = -1, exrom = -1;  // the line levels the list gives (0 low, 1 high); -1 unsaid
    uint32_t size = 0;  // bytes the board reads of it: its areas in whole 8 KiB chips
    std::vector<ListedChip> chips;
};

struct SoftwareList {
    std::string name, description;  // the list's own
    std::vector<ListedCartridge> cartridges;
    std::vector<std::pair<std::string, std::string>> skipped;  // (short name, why)
};

// True for text whose root element, after the XML prologue, is <softwarelist>.
bool looks_like_software_list(const std::string& text);

// Reads a software list. False with a one-line reason for what is none.
bool read_software_list(const std::string& text, SoftwareList& list, std::string& reason);

// MAME's cartridge hardware (slot) names and VICE's type for each, -1 for
// the hardware VICE has no type of. A plain ROM cartridge has no slot.
struct SlotType {
    const char* slot;
    int type;
};
const std::vector<SlotType>& slot_types();
// VICE's type for a slot name: 0 for none (a plain cartridge), -1 for one
// VICE has no type of or the table does not hold.
int type_of_slot(const std::string& slot);

}  // namespace brindle
