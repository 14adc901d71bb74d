// Known images settling an identification that behaviour left ambiguous or
// only likely.
#pragma once

#include "collection.h"
#include "identify.h"

namespace brindle {

// When identification is ambiguous or only likely: a known image whose bank
// 0 holds a chip equal to one read at power-up settles the type, if the
// cartridge's behaviour left that type possible (never one it ruled out),
// every chip the cartridge showed (both selects at power-up, every bank
// identification read) equals the image's, and no probe showed the image's
// banks otherwise than they are (a bank switch that left /ROML as before
// where the image's bank differs). The evidence names the image either way.
void settle_by_known(const Collection& collection, Identification& result);

}  // namespace brindle
