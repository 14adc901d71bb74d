#include "known_settle.h"

#include <algorithm>

#include "cart_types.h"
#include "collection_match.h"
#include "identify_table.h"
#include "identify_text.h"
#include "rom_print.h"

namespace brindle {

namespace {

// The image's chip at a bank on a select (/ROMH: at $A000 or $E000); none
// where it has no chip there or a blank one (a print leaves those out).
const RomChip* image_chip(const RomPrint& print, unsigned bank, bool romh) {
    for (const RomChip& c : print.chips)
        if (c.bank == bank && (romh ? c.address == 0xA000 || c.address == 0xE000 : c.address == 0x8000)) return &c;
    return nullptr;
}

bool one_value(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t v) { return v == bytes[0]; });
}

// A chip the cartridge showed, against the image's at the same place: equal,
// or nothing on either side (a select that reads one value).
bool shows_as_image(const RomPrint& print, unsigned bank, bool romh, const std::vector<uint8_t>& bytes) {
    const RomChip* theirs = image_chip(print, bank, romh);
    if (!theirs) return one_value(bytes);
    return chips_equal(chip_print(static_cast<uint16_t>(bank), romh ? 0xA000 : 0x8000, bytes, true), *theirs);
}

// Two of the image's /ROML chips alike (both missing counts as alike: blank).
bool image_banks_alike(const RomPrint& print, unsigned a, unsigned b) {
    const RomChip *x = image_chip(print, a, false), *y = image_chip(print, b, false);
    return x && y ? x->sha1 == y->sha1 && x->crc32 == y->crc32 && x->size == y->size : x == y;
}

// The bank a probe's write selects in a type's bank register, where that is
// all the write does; -1 where the write does more, or the bank is past an
// image of banks banks that does not wrap.
int probe_bank(const TypeRow& row, const Shows& shows, const IoOp& op, unsigned banks) {
    if (row.bank_kb == 0 || row.bank_read || op.value < 0 || op.address != row.bank_address ||
        shows.lines != row.lines || banks == 0)
        return -1;
    unsigned bank = 0, mask = 0;
    for (int bit = 0; bit < 7; ++bit)
        if (row.bank_bits[bit] != 0xFF) {
            mask |= 1u << row.bank_bits[bit];
            if (op.value >> row.bank_bits[bit] & 1) bank |= 1u << bit;
        }
    if ((static_cast<unsigned>(op.value) & ~mask) != row.bank_base) return -1;
    if (row.size_rule == SizeRule::period) return static_cast<int>(bank % banks);
    return bank < banks ? static_cast<int>(bank) : -1;
}

// Why the image cannot be the cartridge of its type that identification
// saw: a chip the cartridge showed that the image holds otherwise, a size
// the banks told otherwise, or a probe that would have shown its banks
// otherwise. Empty when nothing contradicts it.
std::string contradiction(const KnownEntry& image, const TypeRow& row, const Identification& result) {
    const RomPrint& print = image.print;
    if (!shows_as_image(print, 0, false, result.roml_at_power_up))
        return "/ROML showed other bytes at power-up than its bank 0";
    const bool romh_mirrors = !image_chip(print, 0, true) && result.romh_at_power_up == result.roml_at_power_up;
    if (!romh_mirrors && !shows_as_image(print, 0, true, result.romh_at_power_up))
        return "/ROMH showed other bytes at power-up than its bank 0";
    const bool told = result.candidates.size() == 1 && result.candidates.front() == &row;
    for (const Identification::BankChip& chip : told ? result.banks : std::vector<Identification::BankChip>{}) {
        bool equal = false;
        for (const std::vector<uint8_t>& read : chip.reads) equal |= shows_as_image(print, chip.bank, chip.romh, read);
        if (!equal)
            return "bank " + std::to_string(chip.bank) + (chip.romh ? " on /ROMH" : " on /ROML") +
                   " read otherwise than the image holds it";
    }
    if (told && result.size_kb && (row.size_rule == SizeRule::period || row.size_rule == SizeRule::blank_tail) &&
        print.rom_size != result.size_kb * 1024)
        return "the banks showed " + std::to_string(result.size_kb) + " KiB, the image holds " +
               std::to_string(print.rom_size / 1024) + " KiB";
    const unsigned bank_bytes = (row.bank_kb ? row.bank_kb : 8) * 1024;
    unsigned banks = print.rom_size / bank_bytes;
    for (const RomChip& c : print.chips) banks = std::max(banks, c.bank + 1u);
    for (const Identification::Sighting& seen : result.sightings) {
        const ProbeStrobe& probe = PROBES[seen.probe];
        // Only /ROML's sightings tell of the image's /ROML banks.
        if (!probe.look || probe.romh || seen.changed < 0) continue;
        Shows shows{seen.probe, row.lines, NO};
        for (const Shows& s : row.shows)
            if (s.probe == seen.probe) shows = s;
        if (shows.changed != YES && shows.changed != EITHER) continue;
        const int bank = probe_bank(row, shows, probe.op, banks);
        bool could_be_same = false, could_differ = false;
        if (bank >= 0) {
            (image_banks_alike(print, 0, static_cast<unsigned>(bank)) ? could_be_same : could_differ) = true;
        } else if (shows.changed == YES) {
            // Another bank, which one the row does not tell: any of them,
            // or, in an image smaller than the type's largest, one past its
            // end that wraps to bank 0 or reads nothing.
            could_be_same = could_differ = banks <= 1 || print.rom_size < row.sizes_kb.back() * 1024;
            for (unsigned b = 1; b < banks; ++b) (image_banks_alike(print, 0, b) ? could_be_same : could_differ) = true;
        } else {
            continue;
        }
        if (seen.changed == 0 && !could_be_same)
            return "after " + op_text(probe.op) + ", /ROML read as before, where the image's " +
                   (bank >= 0 ? "bank " + std::to_string(bank) : std::string("other banks")) + " differ" +
                   (bank >= 0 ? "s" : "") + " from its bank 0";
        if (seen.changed == 1 && !could_differ)
            return "after " + op_text(probe.op) + ", /ROML changed, where the image's " +
                   (bank >= 0 ? "bank " + std::to_string(bank) + " holds" : std::string("other banks hold")) +
                   " its bank 0";
    }
    return "";
}

}  // namespace

void settle_by_known(const Collection& collection, Identification& result) {
    if (result.confidence != Confidence::ambiguous && result.confidence != Confidence::likely) return;
    std::vector<std::pair<const KnownEntry*, const char*>> found;
    for (bool romh : {false, true})
        for (const KnownEntry* entry : images_holding(collection, romh ? result.romh_at_power_up : result.roml_at_power_up, romh))
            if (entry->print.hardware_type >= 0 &&
                std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == entry; }) == found.end())
                found.push_back({entry, romh ? "/ROMH" : "/ROML"});
    if (found.empty()) return;
    // The candidate rows the known images name, and the images of types the
    // behaviour ruled out or that the cartridge showed otherwise.
    std::vector<const TypeRow*> named;
    const KnownEntry* naming = nullptr;
    const char* select = nullptr;
    for (const auto& [entry, where] : found) {
        const TypeRow* row = nullptr;
        std::string against;
        for (const TypeRow* candidate : result.candidates) {
            if (candidate->type != entry->print.hardware_type) continue;
            std::string why = contradiction(*entry, *candidate, result);
            if (why.empty()) {
                row = candidate;
                break;
            }
            if (against.empty()) against = why;
        }
        const std::string holds = "the known image " + entry->shown() + " holds what " + where + " showed at power-up, but ";
        if (!row) {
            result.evidence.push_back(holds + (against.empty() ? "its type " + std::to_string(entry->print.hardware_type) +
                                                                     " is ruled out by how the cartridge behaved"
                                                               : against + ": it settles nothing"));
            continue;
        }
        if (std::find_if(named.begin(), named.end(), [&](const TypeRow* r) { return r->type == row->type; }) == named.end())
            named.push_back(row);
        if (!naming) naming = entry, select = where;
    }
    if (named.size() != 1) {
        if (named.size() > 1)
            result.evidence.push_back("known images of " + std::to_string(named.size()) +
                                      " of the possible types hold what power-up showed: they do not settle it");
        return;
    }
    const TypeRow& row = *named.front();
    result.evidence.push_back("the known image " + naming->shown() + known_facts(*naming) + " holds what " + select +
                              " showed at power-up: its type settles it");
    result.candidates = {&row};
    const unsigned image_kb = naming->print.rom_size / 1024;
    if (result.size_kb == 0)
        result.size_kb = std::find(row.sizes_kb.begin(), row.sizes_kb.end(), image_kb) != row.sizes_kb.end()
                             ? image_kb
                             : row.sizes_kb.front();
    result.confidence = Confidence::certain;
}

}  // namespace brindle
