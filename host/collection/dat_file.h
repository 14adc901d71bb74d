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

// The entries of a DAT as (name, print). A chip named as brindle names them
// ("bank 3 at 8000.bin", "chip 2.bin") is placed so; other ROMs follow one
// another in sequence. False with a one-line reason for what is not a DAT.
bool read_dat(const std::string& text, std::vector<std::pair<std::string, RomPrint>>& games, std::string& reason);

// Adds the dump (chips of 8 KiB as read, placed by places when there are
// as many) as an entry named name to the DAT at path, made when there is
// none; what the file held stays as it was. Written whole under another
// name and then renamed over it. False after printing why.
bool add_to_dat(const std::string& path, const std::string& name, int hardware_type, const std::vector<uint8_t>& chips,
                const std::vector<ChipPlace>& places);

}  // namespace brindle
