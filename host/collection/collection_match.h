// A dump against the user's collection: the known images it matches, or
// the nearest of its type and size and how they differ; and the known images
// that hold a chip read at power-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collection.h"
#include "crt_image.h"

namespace brindle {

// Prints the images the dump matches, or the nearest ones with their
// equal and differing chips and what the differences point to. chips: 8
// KiB per chip as read; places: one per chip, or none. Gives the number of
// exact matches.
size_t report_known(const Collection& collection, int hardware_type, const std::vector<uint8_t>& chips,
                    const std::vector<ChipPlace>& places);

// The known images of which a chip equals chip (8 KiB as read at power-up
// from /ROMH when romh, else /ROML), at bank 0 where that select shows it.
std::vector<const KnownEntry*> images_holding(const Collection& collection, const std::vector<uint8_t>& chip, bool romh);

// ' (type 19 (Magic Desk, ...), "NAME")' for an image with a type or name.
std::string known_facts(const KnownEntry& entry);

}  // namespace brindle
