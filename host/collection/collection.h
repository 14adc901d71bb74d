// The user's collection of known images (-m): folders searched recursively
// and single files (.crt, .bin, .zip archives of them, Logiqx DAT files),
// each image reduced to its ROM's print (rom_print.h). An index in the
// user's cache folder keeps the prints, so a later run reads again only the
// files whose size or time changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rom_print.h"

namespace brindle {

struct KnownEntry {
    std::string file;    // the file on the disk
    std::string member;  // the .zip member or DAT entry; empty for the file itself
    bool from_dat = false;
    RomPrint print;
    // How the user reads where it is: "games/a.zip:A.crt", "list.dat: A".
    std::string shown() const;
};

struct Collection {
    std::vector<KnownEntry> images;
    size_t files = 0, files_read = 0, unread = 0, skipped = 0;  // unread: could not be read
    uint64_t bytes_read = 0;
};

struct ScanSettings {
    bool progress = false;   // a progress line on the terminal while files are read
    std::string index_path;  // empty: no index
    std::vector<std::string> leave_out;  // files passed over unsaid (the run's own output)
};

// The index's place: "brindle/collection.index" in the user's cache folder;
// empty when there is none.
std::string default_index_path();

// Reads what the paths hold into collection. Every file or member that
// cannot be used is left out with one line on standard error that says
// why. False (after saying so) only when a path does not exist.
bool load_collection(const std::vector<std::string>& paths, const ScanSettings& settings, Collection& collection);

// "Known images: 1200 in 900 files (3 read, 897 from the index); 2 skipped."
void print_collection_summary(const Collection& collection);

// The bytes of one chip of a known image, as its print took them (a 4 KiB
// chip once), read again from its file; false when the file no longer
// holds it (or the image came from a DAT).
bool known_chip_bytes(const KnownEntry& entry, const RomChip& chip, std::vector<uint8_t>& bytes);

}  // namespace brindle
