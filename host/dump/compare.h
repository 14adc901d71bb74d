// Comparing a dump with a known image: a raw .bin byte for byte, a .crt chip
// by chip, matched by bank and load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crt_image.h"

namespace brindle {

struct KnownImage {
    std::string path;
    bool is_crt = false;
    std::vector<uint8_t> bytes;  // a .bin's contents
    CrtContents crt;
};

// Reads the file; a .crt is told by its signature. False after printing why.
bool load_known_image(const std::string& path, KnownImage& image);

// Prints "Matches FILE." or the first differences; true on a match. chips
// holds 8 KiB per chip in dump order; places (one per chip, or none) are
// needed for a .crt, and let a .bin that holds each 4 KiB chip once (as
// cartconv makes it) match. made is the .crt header the dump gives (its
// type and lines), when the definition tells its type.
bool compare_dump(const KnownImage& image, const std::vector<uint8_t>& chips,
                  const std::vector<ChipPlace>& places, const CrtContents* made = nullptr);

}  // namespace brindle
