// Known dumps out of the box: MAME's list of C64 cartridges (carried beside
// the definitions, or the system's newer copy) and a dump matched against it
// chip by physical chip; and, for identification, the listed cartridges as
// known images whose chips a power-up read may equal.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "collection.h"
#include "software_list.h"

namespace brindle {

struct DumpRecord;
struct DumpSettings;

// The places the list is looked for, the preferred first: the system's
// (Debian's mame-data), then the one installed beside the definitions.
std::vector<std::string> known_list_paths();

struct KnownDumps {
    std::string path;
    SoftwareList list;
    std::map<uint32_t, std::vector<size_t>> by_size;  // cartridges by the bytes the board reads of them
};

// True for a file that holds a software list (by its first bytes).
bool is_software_list_file(const std::string& path);

// Reads the list at path. False with a one-line reason.
bool load_known_dumps(const std::string& path, KnownDumps& known, std::string& reason);
// The first list of known_list_paths() that reads; false (with a line on
// standard output that says so) when none does.
bool load_default_known_dumps(KnownDumps& known);

// A listed cartridge against a dump.
struct ListedMatch {
    const ListedCartridge* cart = nullptr;
    std::vector<const ListedChip*> equal, differing, never_dumped;
    // For each differing chip of a nearest cartridge: whether the dump's
    // chip is one byte away from the listed one, where, and its listed value.
    struct OneByte {
        bool found = false;
        size_t at = 0;
        uint8_t read = 0, listed = 0;
    };
    std::vector<OneByte> one_byte;
    // Every chip the list has a good dump of is equal, and one chip at
    // least (a bad dump's chip alone would match anything of its size).
    bool whole() const;
};

struct KnownVerdict {
    uint32_t size = 0;  // bytes of the dump as read
    int hardware_type = -1;
    std::vector<ListedMatch> whole;    // matched whole: its own type or another
    std::vector<ListedMatch> nearest;  // none whole: the nearest of the type and size
};

// The dump (chips of 8 KiB as read, in the order the definition read them)
// against the lists. hardware_type: the dump's VICE type, -1 when unknown.
KnownVerdict match_known(const std::vector<const KnownDumps*>& lists, int hardware_type,
                         const std::vector<uint8_t>& chips);

// Prints the verdict for the user; verified: the dump was read with -r.
// Gives its lines for the report.
std::vector<std::string> print_known(const KnownVerdict& verdict, bool verified);

// Matches and prints as above, and records the lines in the report; a whole
// match of the dump's type (or of any, when the dump's is unknown) is the
// record's known cartridge.
void report_listed(const std::vector<const KnownDumps*>& lists, int hardware_type, const std::vector<uint8_t>& chips,
                   bool verified, DumpRecord& record);

// The lists of known dumps for a run: -m's paths that hold software lists
// are taken out of paths and read (each said, its skipped entries named),
// and the default list is read first. settings.listed points into lists;
// the report (settings.record) names each list.
void load_known_lists(std::vector<std::string>& paths, std::list<KnownDumps>& lists, DumpSettings& settings);

// "Title" (1985, Publisher), c64_cart "name"
std::string listed_title(const ListedCartridge& cart);

// The listed cartridges as known images for identification: a chip of 8
// KiB or less at the start of a cartridge's ROML or ROMH area, placed at
// bank 0 where the board shows it at power-up.
Collection listed_as_images(const std::vector<const KnownDumps*>& lists);

}  // namespace brindle
