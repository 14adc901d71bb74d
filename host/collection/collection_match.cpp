/*
 * Matches a dump against every known image of the collection and prints either the exact matches
 * or, when there are none, up to three nearest images with what differs. report_known builds the
 * dump's prints once, then compares each known image with the dump's print of the same kind:
 * placed, whole or in sequence. For a near image it reads the known bytes of the differing chips
 * from the image's file and counts the bytes that differ against the dump's own bytes.
 * images_holding instead takes a single chip read at power-up and looks for it at bank 0 of placed
 * images.
 */
#include "collection_match.h"

#include <algorithm>
#include <cstdio>

#include "cart_types.h"
#include "crt_image.h"

namespace brindle {

namespace {

// Nearest images shown when none matches.
constexpr size_t NEAREST = 3;
// Differing bytes in a chip, at most, that point to a bad read rather than
// other contents.
constexpr size_t FEW_BYTES = 64;

// The dump's bytes of one of its chips, as its print took them.
std::vector<uint8_t> dump_chip_bytes(const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places,
                                     const RomPrint& print, const RomChip& chip) {
    // Number of whole 8 KiB chips in the read; places, when given, has one entry per chip.
    const size_t count = chips.size() / CHIP_SIZE;
    for (size_t i = 0; i < count; ++i) {
        // A placed print is found by bank and by the 8 KiB window of the address (masking with
        // $E000 turns $A123 into $A000); an unplaced print numbers its chips in order, so its bank
        // is the chip's index.
        bool here = print.placed ? places[i].bank == chip.bank && (places[i].address & 0xE000) == chip.address
                                 : i == chip.bank;
        if (!here) continue;
        // placed_bytes is used whenever places covers every chip; otherwise the raw 8 KiB slice of
        // the read is taken.
        std::vector<uint8_t> bytes = print.placed || places.size() == count
                                         ? placed_bytes(chips, i, places[i])
                                         : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
        // When the print counted a 4 KiB chip, only the upper 4 KiB of the 8 KiB read is kept, so
        // its length matches the known image's bytes.
        if (bytes.size() == CHIP_SIZE && chip.size == CHIP_SIZE / 2) bytes.erase(bytes.begin(), bytes.begin() + CHIP_SIZE / 2);
        return bytes;
    }
    // Empty when no chip of the dump sits at that place; the caller then reports the difference as
    // "its checksums".
    return {};
}

// Empty for a negative type; a type missing from the table shows only its number, e.g. "type 99".
std::string type_text(int hardware_type) {
    const CartType* type = hardware_type >= 0 ? cart_type(hardware_type) : nullptr;
    if (!type) return hardware_type >= 0 ? "type " + std::to_string(hardware_type) : std::string();
    return "type " + std::to_string(hardware_type) + " (" + type->name + ")";
}

std::string size_text(uint32_t bytes) {
    // For example, 16384 gives "16 KiB" and 1000 gives "1000 bytes".
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " bytes";
}

// A near candidate. mine points into the DumpPrints local to report_known, so it is valid only
// within that call.
struct Near {
    const KnownEntry* entry;
    Likeness likeness;
    const RomPrint* mine;
};

// Whether an image of omitted blank chips (EasyFlash) may hold fewer bytes.
bool omits_blanks(int hardware_type) {
    const CartType* type = hardware_type >= 0 ? cart_type(hardware_type) : nullptr;
    return type && type->crt.omit_empty;
}

}  // namespace

// The name is shown only for a placed image that did not come from a DAT. Type 99 with no table
// entry and the name "X" give ' (type 99, "X")'; with neither a type nor a name the result is "".
std::string known_facts(const KnownEntry& entry) {
    std::string text = type_text(entry.print.hardware_type);
    if (!entry.from_dat && entry.print.placed && !entry.print.name.empty())
        text += (text.empty() ? "" : ", ") + std::string("\"") + printable(entry.print.name) + "\"";
    return text.empty() ? "" : " (" + text + ")";
}

size_t report_known(const Collection& collection, int hardware_type, const std::vector<uint8_t>& chips,
                    const std::vector<ChipPlace>& places) {
    DumpPrints prints = dump_prints(hardware_type, chips, places);
    // Blank chips are left out of the prints, so an all-$FF dump has nothing to compare and
    // reports zero matches.
    if (prints.sequence.chips.empty()) {
        std::puts("The dump holds no ROM (every byte $FF): there is nothing to match in the collection.");
        std::fflush(stdout);
        return 0;
    }
    std::vector<const KnownEntry*> exact;
    std::vector<Near> near;
    for (const KnownEntry& entry : collection.images) {
        const RomPrint& known = entry.print;
        // A placed known print can be compared only with a placed print of the dump.
        if (known.placed && !prints.has_placed) continue;
        const RomPrint& mine = known.placed ? prints.placed : is_whole_image(known, prints) ? prints.whole : prints.sequence;
        Likeness likeness = compare_prints(mine, known);
        if (likeness.exact()) {
            exact.push_back(&entry);
            continue;
        }
        // A known image without placement or without a type counts as the same type. Its size must
        // equal the dump's unless the dump's type omits blank chips.
        const bool same_type = !known.placed || known.hardware_type < 0 || known.hardware_type == hardware_type;
        const bool same_size = known.rom_size == mine.rom_size || omits_blanks(hardware_type);
        if (same_type && same_size) near.push_back({&entry, likeness, &mine});
    }
    // Exact matches, when there are any, are reported alone and the near list is dropped.
    if (!exact.empty()) {
        std::printf("Matches %zu known image%s:\n", exact.size(), exact.size() == 1 ? "" : "s");
        for (const KnownEntry* entry : exact) {
            std::printf("   %s%s", entry->shown().c_str(), known_facts(*entry).c_str());
            // A type mismatch is noted only when both sides have a type.
            int theirs = entry->print.placed ? entry->print.hardware_type : -1;
            if (theirs >= 0 && hardware_type >= 0 && theirs != hardware_type)
                std::printf(": the same ROM, but the image's type is %d, the dump's %d", theirs, hardware_type);
            std::puts("");
        }
        std::fflush(stdout);
        return exact.size();
    }
    // The size shown is that of the placed print when the dump has one.
    const RomPrint& mine = prints.has_placed ? prints.placed : prints.sequence;
    std::string of = type_text(hardware_type);
    of = (of.empty() ? "" : of + ", ") + size_text(mine.rom_size);
    if (near.empty()) {
        std::printf("No known image matches the dump, and the collection holds no other image of %s.\n", of.c_str());
        std::fflush(stdout);
        return 0;
    }
    // Ranked by more equal chips first, then by fewer differing chips: (3 equal, 1 differing)
    // comes before (3 equal, 2 differing), which comes before (2 equal, 0 differing). The stable
    // sort keeps collection order among ties.
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
        return a.likeness.equal > b.likeness.equal ||
               (a.likeness.equal == b.likeness.equal && a.likeness.differing.size() < b.likeness.differing.size());
    });
    if (near.size() > NEAREST) near.resize(NEAREST);
    std::printf("No known image matches the dump. The nearest of %s:\n", of.c_str());
    // Only the first, nearest image sets these hints.
    bool bad_read = false, revision = false;
    for (const Near& n : near) {
        const Likeness& l = n.likeness;
        const size_t total = n.mine->chips.size();
        std::printf("   %s%s: %zu of %zu chip%s equal", n.entry->shown().c_str(), known_facts(*n.entry).c_str(), l.equal, total,
                    total == 1 ? "" : "s");
        std::string parts;
        // The image's file is read once for all its chips that differ.
        std::vector<RomChip> differing;
        // l.differing holds indexes into the dump print's chips.
        for (size_t index : l.differing) differing.push_back(n.mine->chips[index]);
        std::vector<std::vector<uint8_t>> known_bytes;
        known_chips(collection, *n.entry, differing, known_bytes);
        for (size_t d = 0; d < differing.size(); ++d) {
            const RomChip& chip = differing[d];
            const std::vector<uint8_t>& known = known_bytes[d];
            std::vector<uint8_t> read = dump_chip_bytes(chips, places, *n.mine, chip);
            std::string what;
            // Bytes are counted only when both sides have bytes of the same length.
            if (!known.empty() && known.size() == read.size()) {
                size_t bytes = 0;
                for (size_t i = 0; i < known.size(); ++i) bytes += known[i] != read[i];
                what = std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s");
                // For the nearest image, 64 or fewer differing bytes flag a bad read and more flag
                // another revision: 3 bytes give a bad read, 2000 give a revision.
                if (&n == &near.front()) (bytes <= FEW_BYTES ? bad_read : revision) = true;
            } else {
                what = "its checksums";
                if (&n == &near.front()) revision = true;
            }
            parts += (parts.empty() ? "" : ", ") + chip_where(*n.mine, chip) + " differs in " + what;
        }
        if (!parts.empty()) std::printf("; %s", parts.c_str());
        // Chips present on only one side are reported as counts, not compared.
        if (l.dump_only) std::printf("; %zu chip%s of the dump not in the image", l.dump_only, l.dump_only == 1 ? "" : "s");
        if (l.image_only) std::printf("; %zu chip%s of the image not in the dump", l.image_only, l.image_only == 1 ? "" : "s");
        std::puts("");
    }
    if (bad_read)
        std::printf("A few bytes that differ within a chip point to a bad read: clean the cartridge's contacts and "
                    "dump again with -r.\n");
    if (revision)
        std::puts("Chips that differ whole point to another revision of the cartridge than the nearest image.");
    std::fflush(stdout);
    // Zero here, since nothing matched exactly.
    return 0;
}

std::vector<const KnownEntry*> images_holding(const Collection& collection, const std::vector<uint8_t>& chip,
                                              bool romh) {
    std::vector<const KnownEntry*> found;
    RomChip read = chip_print(0, 0, chip, true);
    // A blank chip holds nothing to look for, so the result is empty.
    if (is_blank_print(read)) return found;
    for (const KnownEntry& entry : collection.images) {
        if (!entry.print.placed) continue;
        for (const RomChip& c : entry.print.chips) {
            // ROML is looked for at bank 0 $8000; ROMH at bank 0 $A000 or $E000.
            bool place = c.bank == 0 && (romh ? c.address == 0xA000 || c.address == 0xE000 : c.address == 0x8000);
            if (place && chips_equal(read, c)) {
                found.push_back(&entry);
                // Each image is listed at most once, even when several of its chips are equal.
                break;
            }
        }
    }
    return found;
}

}  // namespace brindle
