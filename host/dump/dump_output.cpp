/*
 * Checks a definition's chip commands against what a .crt can hold, collects the chips as the run
 * reads them, and finishes the output. place_chips builds one place per chip command, in script
 * order, so each place lines up with the chip that command reads. DumpOutput appends each 8 KiB
 * chip to the chip file at once and keeps a copy in memory. finish turns that copy into a .crt
 * through a temporary name and a rename, removes the chip file once the .crt is in place, and
 * prints the checksums. report_kept is for a failed run: it points at the chip file when that file
 * is not the output itself.
 */
#include "dump_output.h"

#include <cstdio>

#include "checksum.h"
#include "command_text.h"
#include "platform.h"

namespace brindle {

bool place_chips(const std::string& commands, const ChipFacts& facts, bool need_type, bool need_places,
                 const std::string& definition_path, std::vector<ChipPlace>& places) {
    // Both type checks come before any line is read, so a missing or unwritable type fails even a
    // definition whose chips are all placed.
    if (need_type && facts.cartridge_type == CARTRIDGE_TYPE_UNSET) {
        std::fprintf(stderr,
                     "A .crt output needs the cartridge's type: \"%s\" has no line cartridge_type = <VICE "
                     "hardware type>.\n",
                     definition_path.c_str());
        return false;
    }
    if (need_type && !crt_type_known(static_cast<int>(facts.cartridge_type))) {
        std::fprintf(stderr, "cartridge_type %lld is not a hardware type brindle writes as a .crt; write a .bin.\n",
                     facts.cartridge_type);
        return false;
    }
    // number counts every line script_lines gives, including those skipped below, so it stays the
    // script's line number and keys the facts the definition recorded for that line.
    size_t number = 0;
    for (const std::string& line : script_lines(commands)) {
        ++number;
        const CommandKind& kind = kind_of(line.c_str());
        if (kind.refused || kind.reply != Reply::chip) continue;
        auto it = facts.chips.find(number);
        // A chip counts as placed only when facts exist for its line and neither its bank nor its
        // address is negative.
        const bool placed = it != facts.chips.end() && it->second.bank >= 0 && it->second.address >= 0;
        // Without need_places, an unplaced chip or one at an address or size a .crt refuses drops
        // every place, not just its own, and the run goes on; finish then sums the chips as read,
        // since the place count no longer matches the chip count.
        if (!need_places && (!placed || !valid_chip_address(static_cast<int>(it->second.address)) ||
                             (it->second.size_kb != 8 && it->second.size_kb != 4))) {
            places.clear();
            return true;
        }
        if (!placed) {
            std::fprintf(stderr,
                         "Script line %zu: a .crt needs this chip's bank and load address; give them as "
                         "dump_chip(bank, address).\n",
                         number);
            return false;
        }
        const RawPlace& raw = it->second;
        // Example: dump_chip(0, 0xF000, 8) has a valid address and size taken one by one, but
        // fails the last test because a chip at $F000 must be 4 KiB; this test reports even
        // without need_places.
        if (raw.bank > 0xFFFF || !valid_chip_address(static_cast<int>(raw.address)) ||
            (raw.size_kb != 8 && raw.size_kb != 4) || (raw.address == 0xF000 && raw.size_kb != 4)) {
            std::fprintf(stderr,
                         "Script line %zu: dump_chip(%lld, 0x%llX, %lld) is no chip of a .crt: banks go up to "
                         "65535, load addresses are $8000, $A000, $E000 or $F000 (4 KiB only), sizes 8 or 4 "
                         "KiB.\n",
                         number, raw.bank, static_cast<unsigned long long>(raw.address), raw.size_kb);
            return false;
        }
        // An Ultimax chip ends at $FFFF; a place holds one chip.
        if (raw.address >= 0xE000 && raw.address + raw.size_kb * 1024 != 0x10000) {
            if (!need_places) return places.clear(), true;
            std::fprintf(stderr, "Script line %zu: dump_chip(%lld, 0x%llX, %lld): a chip at $%04llX must end at $FFFF "
                                 "(8 KiB at $E000, 4 KiB at $F000).\n",
                         number, raw.bank, static_cast<unsigned long long>(raw.address), raw.size_kb,
                         static_cast<unsigned long long>(raw.address));
            return false;
        }
        // A linear search over the places so far: a second chip at the same bank and address fails
        // with need_places and otherwise drops all places.
        for (size_t earlier = 0; earlier < places.size(); ++earlier) {
            if (places[earlier].bank != raw.bank || places[earlier].address != raw.address) continue;
            if (!need_places) return places.clear(), true;
            std::fprintf(stderr, "Script line %zu: bank %lld at $%04llX is dumped twice; a .crt holds each chip once.\n",
                         number, raw.bank, static_cast<unsigned long long>(raw.address));
            return false;
        }
        // The casts keep every value: bank was checked to be at most 0xFFFF, and the size is 4096
        // or 8192.
        places.push_back({static_cast<uint16_t>(raw.bank), static_cast<uint16_t>(raw.address),
                          static_cast<uint16_t>(raw.size_kb * 1024)});
    }
    return true;
}

DumpOutput::DumpOutput(const OutputNames& names, OutputFile& chip_file) : names_(names), chip_file_(chip_file) {}

bool DumpOutput::add_chip(const uint8_t* chip) {
    // chips_ grows only after the append succeeds.
    if (!chip_file_.append_chip(chip, CHIP_SIZE)) {
        chip_file_.print_append_failure();
        return false;
    }
    chips_.insert(chips_.end(), chip, chip + CHIP_SIZE);
    return true;
}

bool DumpOutput::finish(const CrtPlan& plan, bool write_crt) {
    if (chips_.empty()) return true;  // nothing dumped, no file
    if (write_crt) {
        std::vector<uint8_t> image = encode_crt(crt_from_dump(plan.hardware_type, plan.name, chips_, plan.places));
        // Written whole under a name of its own, then renamed: whatever ends
        // the run (an interrupt, a power loss), the .crt's name never shows
        // part of an image, and only the temporary name is ever removed.
        const std::string& temp = names_.temp;
        std::string reason;
        std::unique_ptr<NewFile> file;
        CreateResult created = create_new_file(temp, file, &reason);
        // The temporary file is registered for removal on interrupt only when this run created it,
        // and the registration ends after the rename attempt.
        if (created == CreateResult::created) remove_on_interrupt(temp);
        bool written = created == CreateResult::created && file->append(image.data(), image.size());
        // create_new_file sets reason only when it fails, so a failed append takes the system
        // error right after it.
        if (created == CreateResult::created && !written) reason = last_system_error();
        file.reset();
        // The message names the .crt when the rename failed, and the temporary file when creating
        // or writing it failed.
        std::string failed = written ? names_.path : temp;
        bool placed = written && rename_new_file(temp, names_.path, reason);
        keep_on_interrupt(temp);
        if (!placed) {
            // Only a file this run created is removed; when creation failed, whatever is at the
            // temporary name stays.
            if (created == CreateResult::created) remove_file(temp);
            std::fprintf(stderr, "Could not write \"%s\": %s\nThe chips read are in \"%s\".\n", failed.c_str(),
                         reason.c_str(), chip_file_.path().c_str());
            return false;
        }
        // The chip file goes only once the .crt is in place, so the chips are on disk in at least
        // one of the two files.
        chip_file_.remove();
    }
    // The sums of the ROM as an image holds it, which ROM lists quote: a
    // 4 KiB chip counts once, though the board reads it twice over.
    std::vector<uint8_t> rom = plan.places.size() == chip_count() ? rom_bytes(chips_, plan.places) : chips_;
    Checksums sums = checksums_of(rom);
    size_t count = chip_count();
    std::printf("Wrote %zu bytes in %zu chip%s to \"%s\"; CRC32 %s, SHA-1 %s", chips_.size(), count,
                count == 1 ? "" : "s", names_.path.c_str(), sums.crc32.c_str(),
                sums.sha1.empty() ? "not available" : sums.sha1.c_str());
    // Example: one 4 KiB chip is written as 8192 bytes but counts as 4096 bytes of ROM, so this
    // clause is printed.
    if (rom.size() != chips_.size()) std::printf(" of the %zu bytes of ROM (each 4 KiB chip once)", rom.size());
    std::puts(".");
    std::fflush(stdout);
    return true;
}

void DumpOutput::report_kept() const {
    // There is nothing to report when the chips went straight into the output or no chip was read.
    if (chip_file_.path() == names_.path || chips_.empty()) return;
    std::fprintf(stderr, "No .crt was written; the %zu whole chip%s read so far %s in \"%s\".\n", chip_count(),
                 chip_count() == 1 ? "" : "s", chip_count() == 1 ? "is" : "are", chip_file_.path().c_str());
}

}  // namespace brindle
