// Logiqx XML DAT files, the lists ROM managers read: a dump added as an
// entry (its chips' CRC32 and SHA-1, its type and size), and the entries of
// a DAT read as prints to match dumps against. XML through tinyxml2.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "crt_image.h"
#include "rom_print.h"

namespace brindle {

// True for text that looks like an XML DAT (an XML declaration or a
// <datafile> element first).
bool looks_like_dat(const std::string& text);

// One entry of a DAT: its name and print, or why it is left out.
struct DatGame {
    std::string name;
    RomPrint print;
    std::string skipped;  // empty for an entry that is used
};

// The entries of a DAT. A chip named as brindle names them ("bank 3 at
// 8000.bin", "chip 2.bin") is placed so; other ROMs follow one another in
// sequence. An entry with a checksum that is none (not hex of its length)
// is left out with the reason. The DAT is walked entry by entry: what it
// takes is one entry's elements at a time and the prints kept, whatever the
// file's size. False with a one-line reason for what is not a DAT.
bool read_dat(const std::string& text, std::vector<DatGame>& games, std::string& reason);

// Adds the dump (chips of 8 KiB as read, placed by places when there are
// as many) as an entry named name to the DAT at path (or the file a
// symbolic link there names), made when there is none; what the file held
// stays as it was, the entry going in before the end tag of its <datafile>.
// The name's control characters and bytes that are not UTF-8 become U+FFFD;
// a DAT declared in another encoding that keeps ASCII gets the name's other
// characters as character references, one in an encoding that does not is
// refused, as is a read-only DAT. Other runs wait while one holds the lock
// path + ".lock"; the DAT is written whole under another name, with its
// permissions, and then renamed over it. False after printing why.
bool add_to_dat(const std::string& path, const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                const std::vector<ChipPlace>& places);

}  // namespace brindle
