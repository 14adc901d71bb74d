/*
 * Turns ROM bytes from a .crt's packets, a .bin or a dump into prints, and compares prints. Each
 * chip goes through chip_print for its checksums, then through add_chip, which counts its size but
 * drops all-$FF chips. The chips are then sorted by bank and address. When mirroring applies and
 * an 8 KiB chip's halves are equal, the print describes the first half and keeps the whole chip's
 * SHA-1 in alt_sha1. crt_print and bin_print clear alt_sha1; dump_prints keeps it, so chips_equal
 * can match a dump against either form. compare_prints pairs chips by bank and address.
 */
#include "rom_print.h"

#include <algorithm>
#include <map>

#include "cart_types.h"
#include "checksum.h"
#include "crt_image.h"

namespace brindle {

namespace {

constexpr size_t HALF = CHIP_SIZE / 2;

// True only for a full chip whose two halves are equal; a shorter last piece is never treated as
// mirrored.
bool halves_equal(const std::vector<uint8_t>& bytes) {
    return bytes.size() == CHIP_SIZE && std::equal(bytes.begin(), bytes.begin() + HALF, bytes.begin() + HALF);
}

// Both hashes are computed once, on the first call. Any size other than HALF gets the full-chip
// hash, so callers must check the size first, as is_blank_print does.
const std::string& blank_sha1(size_t size) {
    static const std::string four = checksums_of(std::vector<uint8_t>(HALF, 0xFF)).sha1,
                             eight = checksums_of(std::vector<uint8_t>(CHIP_SIZE, 0xFF)).sha1;
    return size == HALF ? four : eight;
}

// Orders by bank, then by address: (1,$8000) comes before (1,$A000), which comes before (2,$8000).
void sort_chips(std::vector<RomChip>& chips) {
    std::sort(chips.begin(), chips.end(), [](const RomChip& a, const RomChip& b) {
        return std::make_pair(a.bank, a.address) < std::make_pair(b.bank, b.address);
    });
}

// Adds a chip's print to print, counting its size; blank chips are counted
// only.
void add_chip(RomPrint& print, uint16_t bank, uint16_t address, std::vector<uint8_t> bytes, bool mirrors) {
    RomChip chip = chip_print(bank, address, std::move(bytes), mirrors);
    print.rom_size += chip.size;
    // The size is counted after any halving, so a mirrored 8 KiB chip adds HALF bytes to rom_size.
    if (!is_blank_print(chip)) print.chips.push_back(std::move(chip));
}

}  // namespace

// A negative type mirrors. Otherwise the type mirrors when any table row of that number lists a
// size that is not a multiple of 8 KB. A type absent from the table gives false.
bool mirrors_4k(int hardware_type) {
    if (hardware_type < 0) return true;
    for (const CartType& row : cart_types())
        if (row.type == hardware_type)
            for (unsigned kb : row.sizes_kb)
                if (kb % 8 != 0) return true;
    return false;
}

RomChip chip_print(uint16_t bank, uint16_t address, std::vector<uint8_t> bytes, bool mirrors) {
    RomChip chip;
    chip.bank = bank;
    // The address is masked to its 8 KiB slot: $9000 becomes $8000 and $E123 becomes $E000.
    chip.address = static_cast<uint16_t>(address & 0xE000);
    // alt_sha1 holds the SHA-1 of the full 8 KiB before the halving. The size, crc32 and sha1
    // below then describe only the first half.
    if (mirrors && halves_equal(bytes)) {
        chip.alt_sha1 = checksums_of(bytes).sha1;
        bytes.resize(HALF);
    }
    Checksums sums = checksums_of(bytes);
    chip.size = static_cast<uint32_t>(bytes.size());
    chip.crc32 = sums.crc32;
    chip.sha1 = sums.sha1;
    return chip;
}

bool is_blank_print(const RomChip& chip) {
    // A print with no SHA-1 is never blank, even at a blank size.
    return (chip.size == HALF || chip.size == CHIP_SIZE) && !chip.sha1.empty() && chip.sha1 == blank_sha1(chip.size);
}

RomPrint crt_print(const CrtContents& crt) {
    RomPrint print;
    print.hardware_type = crt.hardware_type;
    print.name = crt.name;
    const bool mirrors = mirrors_4k(crt.hardware_type);
    // Each packet is cut into CHIP_SIZE pieces, and the last piece may be shorter. The address
    // advances with the offset, so a 16 KiB packet at $8000 gives chips at $8000 and $A000.
    for (const CrtPacket& p : crt.packets)
        for (size_t at = 0; at < p.data.size(); at += CHIP_SIZE) {
            auto begin = p.data.begin() + static_cast<long>(at);
            add_chip(print, p.bank, static_cast<uint16_t>(p.address + at),
                     {begin, begin + static_cast<long>(std::min(CHIP_SIZE, p.data.size() - at))}, mirrors);
        }
    // Only the dump's side carries the 8 KiB alternative that chips_equal checks, so image prints
    // drop it.
    for (RomChip& chip : print.chips) chip.alt_sha1.clear();
    sort_chips(print.chips);
    return print;
}

RomPrint bin_print(const std::vector<uint8_t>& bytes) {
    RomPrint print;
    print.placed = false;
    uint16_t number = 0;
    // Chip numbers 0, 1, … stand in the bank field at address 0. Mirroring is always on.
    for (size_t at = 0; at < bytes.size(); at += CHIP_SIZE, ++number) {
        auto begin = bytes.begin() + static_cast<long>(at);
        add_chip(print, number, 0, {begin, begin + static_cast<long>(std::min(CHIP_SIZE, bytes.size() - at))}, true);
    }
    for (RomChip& chip : print.chips) chip.alt_sha1.clear();
    return print;
}

DumpPrints dump_prints(int hardware_type, const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places) {
    DumpPrints prints;
    const size_t count = chips.size() / CHIP_SIZE;
    // Places are used only when there is exactly one per whole chip. Otherwise only the sequence
    // and whole prints are made, and bytes past the last whole chip are left out of the sequence.
    const bool placed = places.size() == count && count > 0;
    prints.sequence.placed = false;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes = placed ? placed_bytes(chips, i, places[i])
                                            : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                   chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
        add_chip(prints.sequence, static_cast<uint16_t>(i), 0, bytes, true);
        // The sequence print always mirrors, as bin_print does. The placed print mirrors only by
        // the type.
        if (placed) add_chip(prints.placed, places[i].bank, places[i].address, bytes, mirrors_4k(hardware_type));
    }
    // The whole print is one unmirrored chip covering every byte, in rom_bytes order when placed.
    std::vector<uint8_t> whole = placed ? rom_bytes(chips, places) : chips;
    prints.whole.placed = false;
    prints.whole.rom_size = static_cast<uint32_t>(whole.size());
    if (!whole.empty()) prints.whole.chips.push_back(chip_print(0, 0, std::move(whole), false));
    if (placed) {
        prints.has_placed = true;
        prints.placed.hardware_type = hardware_type;
        sort_chips(prints.placed.chips);
    }
    return prints;
}

bool is_whole_image(const RomPrint& known, const DumpPrints& dump) {
    // Requires a sequence print of a single chip larger than CHIP_SIZE that is exactly the size of
    // the dump's whole print.
    return !known.placed && known.chips.size() == 1 && known.chips[0].size > CHIP_SIZE &&
           known.chips[0].size == dump.whole.rom_size;
}

bool chips_equal(const RomChip& dump, const RomChip& known) {
    // When the known print has no SHA-1, both the size and the CRC32 must match. Otherwise its
    // SHA-1 must equal the dump's SHA-1 or, for a mirrored dump chip, its 8 KiB alt_sha1.
    if (known.sha1.empty()) return known.size == dump.size && known.crc32 == dump.crc32;
    return known.sha1 == dump.sha1 || (!dump.alt_sha1.empty() && known.sha1 == dump.alt_sha1);
}

Likeness compare_prints(const RomPrint& dump, const RomPrint& known) {
    Likeness likeness;
    std::map<std::pair<uint16_t, uint16_t>, const RomChip*> theirs;
    // Keyed by (bank, address); if two known chips share a place, the later one wins.
    for (const RomChip& chip : known.chips) theirs[{chip.bank, chip.address}] = &chip;
    for (size_t i = 0; i < dump.chips.size(); ++i) {
        const RomChip& mine = dump.chips[i];
        auto it = theirs.find({mine.bank, mine.address});
        if (it == theirs.end()) {
            ++likeness.dump_only;
            continue;
        }
        if (chips_equal(mine, *it->second)) ++likeness.equal;
        else likeness.differing.push_back(i);
        // Matched chips are erased, so a second dump chip at the same place counts as dump_only
        // and whatever remains counts as image_only.
        theirs.erase(it);
    }
    likeness.image_only = theirs.size();
    return likeness;
}

std::string chip_where(const RomPrint& print, const RomChip& chip) {
    char text[40];
    if (print.placed) std::snprintf(text, sizeof text, "bank %u at $%04X", chip.bank, chip.address);
    else std::snprintf(text, sizeof text, "chip %u", chip.bank + 1u);
    return text;
}

}  // namespace brindle
