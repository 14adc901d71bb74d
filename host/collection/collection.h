// The user's collection of known images (-m): folders searched recursively
// and single files (.crt, .bin, .zip archives of them, Logiqx DAT files),
// each image reduced to its ROM's print (rom_print.h). An index in the
// user's cache folder keeps the prints, so a later run reads again only the
// files whose size, time or change stamp changed.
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
    unsigned copy = 0;  // members of the same name before this one in the archive
    // How the user reads where it is: "games/a.zip:A.crt", "list.dat: A",
    // "games/b.zip:A.crt (copy 2)"; its control characters escaped.
    std::string shown() const;
};

struct Collection {
    std::vector<KnownEntry> images;
    size_t files = 0, files_read = 0, unread = 0, skipped = 0;  // unread: could not be read
    uint64_t bytes_read = 0;
    // Files read again after the scan, for the bytes of nearest images.
    mutable size_t files_reread = 0;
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

// The bytes of chips of a known image, as its print took them (a 4 KiB
// chip once), read again from its file, the file read once: bytes[i] for
// chips[i], empty when the file no longer holds it. False when the file
// cannot be read (or the image came from a DAT).
bool known_chips(const Collection& collection, const KnownEntry& entry, const std::vector<RomChip>& chips,
                 std::vector<std::vector<uint8_t>>& bytes);

// A name or path as printed: control characters (C0, DEL, C1) escaped as
// \n, \t, \xNN or \u00NN, so no name can start a line of its own.
std::string printable(const std::string& text);

}  // namespace brindle
