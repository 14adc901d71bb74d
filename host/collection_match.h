// A dump against the user's collection: the known images it matches, or
// the nearest of its type and size and how they differ; and, for
// identification, the known images that hold a chip read at power-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collection.h"
#include "identify.h"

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

// When identification is ambiguous or only likely: a known image whose bank
// 0 holds a chip equal to one read at power-up settles the type, if the
// cartridge's behaviour left that type possible (never one it ruled out),
// every chip the cartridge showed (both selects at power-up, every bank
// identification read) equals the image's, and no probe showed the image's
// banks otherwise than they are (a bank switch that left /ROML as before
// where the image's bank differs). The evidence names the image either way.
void settle_by_known(const Collection& collection, Identification& result);

}  // namespace brindle
