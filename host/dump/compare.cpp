/*
 * Compares a dump's chips with a known image, either a raw ROM file or a .crt, and prints whether
 * they match and, if not, where. load_known_image reads the file into a KnownImage and, for a
 * .crt, decodes it. compare_dump collects every differing byte in a Tally, which keeps the first
 * few for printing. It also adds notes for sizes that disagree and for chips present on one side
 * only. A raw image is compared in dump order; a .crt is compared piece by piece, keyed by bank
 * and address.
 */
#include "compare.h"

#include "crt_image.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace brindle {

namespace {

// Differences listed before the totals.
constexpr size_t SHOWN = 8;

// One differing byte as printed: the chip counts from 1, and the offset runs from the start of
// that chip's bytes.
struct Difference {
    size_t chip;  // 1-based, in dump order
    size_t offset;
    uint8_t expected, read;
};

// Collects differences over all chips; bytes counts each one, while shown keeps only the first
// SHOWN.
struct Tally {
    std::vector<Difference> shown;
    size_t bytes = 0;
    std::vector<std::string> notes;  // chips on one side only, sizes

    void add(size_t chip, size_t offset, uint8_t expected, uint8_t read) {
        if (shown.size() < SHOWN) shown.push_back({chip, offset, expected, read});
        ++bytes;
    }
    void compare(size_t chip, const uint8_t* expected, const uint8_t* read, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (expected[i] != read[i]) add(chip, i, expected[i], read[i]);
    }
    // A match needs no differing byte and no note. Otherwise notes print first, then the shown
    // bytes, and the total only when some were left out: 20 differences print 8 lines and "20
    // differing bytes in all".
    bool report(const std::string& path) const {
        if (bytes == 0 && notes.empty()) {
            std::printf("Matches %s.\n", path.c_str());
            return true;
        }
        std::printf("Differs from %s:\n", path.c_str());
        for (const std::string& note : notes) std::printf("  %s\n", note.c_str());
        for (const Difference& d : shown)
            std::printf("  chip %zu, offset $%04zX: expected $%02X, read $%02X\n", d.chip, d.offset, d.expected,
                        d.read);
        if (bytes > shown.size()) std::printf("  ... %zu differing bytes in all\n", bytes);
        return false;
    }
};

std::string where(uint16_t bank, uint16_t address) {
    // Room for the widest text, "bank 65535 at $FFFF".
    char text[40];
    std::snprintf(text, sizeof text, "bank %u at $%04X", bank, address);
    return text;
}

// A .crt header's type and lines, as "19 with EXROM 0, GAME 1".
std::string header_facts(const CrtContents& crt) {
    return std::to_string(crt.hardware_type) + " with EXROM " + std::to_string(crt.exrom) + ", GAME " +
           std::to_string(crt.game);
}

}  // namespace

bool load_known_image(const std::string& path, KnownImage& image) {
    // Reset first so a failed load leaves nothing of an earlier image.
    image = KnownImage{};
    image.path = path;
    std::string text;
    // The limit plus one lets the size check below tell a file over the limit from one exactly at
    // it.
    if (!read_regular_file(path, MAX_IMAGE_SIZE + 1, text)) {
        std::fprintf(stderr, "Could not open the image to compare with, \"%s\".\n", path.c_str());
        return false;
    }
    if (text.size() > MAX_IMAGE_SIZE) {
        std::fprintf(stderr, "\"%s\" is larger than any cartridge image.\n", path.c_str());
        return false;
    }
    image.bytes.assign(text.begin(), text.end());
    image.is_crt = is_crt_image(image.bytes);
    // A raw image needs no decoding; is_crt selects which branch compare_dump takes.
    if (!image.is_crt) return true;
    std::string reason, warning;
    if (!decode_crt(image.bytes, image.crt, reason, &warning)) {
        std::fprintf(stderr, "\"%s\": %s.\n", path.c_str(), reason.c_str());
        return false;
    }
    if (!warning.empty()) std::fprintf(stderr, "Warning: \"%s\": %s, as VICE does.\n", path.c_str(), warning.c_str());
    return true;
}

bool compare_dump(const KnownImage& image, const std::vector<uint8_t>& chips,
                  const std::vector<ChipPlace>& places, const CrtContents* made) {
    Tally tally;
    const size_t count = chips.size() / CHIP_SIZE;
    if (!image.is_crt) {
        const std::vector<uint8_t>& expected = image.bytes;
        // The board reads a 4 KiB chip twice over; an image of the ROM itself
        // holds it once.
        const bool as_rom = places.size() == count && expected.size() != chips.size() &&
                            expected.size() == rom_bytes(chips, places).size();
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            std::vector<uint8_t> read = as_rom ? placed_bytes(chips, i, places[i])
                                               : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                      chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
            // Compares only the overlap, so an image shorter than the dump counts no bytes past
            // its end; the length mismatch becomes a note below.
            if (at < expected.size())
                tally.compare(i + 1, expected.data() + at, read.data(), std::min(read.size(), expected.size() - at));
            at += read.size();
        }
        if (expected.size() != at)
            tally.notes.push_back("the image holds " + std::to_string(expected.size()) + " bytes, the dump " +
                                  std::to_string(at));
        return tally.report(image.path);
    }

    const CrtContents& known = image.crt;
    // Differing header facts are only noted; the chips are still compared.
    if (made && (made->hardware_type != known.hardware_type || made->exrom != known.exrom || made->game != known.game))
        tally.notes.push_back("the image is hardware type " + header_facts(known) + ", the dump type " +
                              header_facts(*made));
    // The image's chips in pieces of at most 8 KiB, by bank and address, as
    // the chip commands read them.
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> pieces;
    for (const CrtPacket& p : known.packets)
        for (size_t at = 0; at < p.data.size(); at += CHIP_SIZE) {
            auto begin = p.data.begin() + static_cast<long>(at);
            // Each packet is cut into 8 KiB pieces at address plus offset: a 16 KiB packet at
            // $8000 gives pieces at $8000 and $A000. A later piece at the same bank and address
            // replaces an earlier one.
            pieces[{p.bank, static_cast<uint16_t>(p.address + at)}] =
                std::vector<uint8_t>(begin, begin + static_cast<long>(std::min(CHIP_SIZE, p.data.size() - at)));
        }
    for (size_t i = 0; i < places.size(); ++i) {
        const ChipPlace& place = places[i];
        std::vector<uint8_t> read = placed_bytes(chips, i, place);
        auto it = pieces.find({place.bank, place.address});
        if (it == pieces.end()) {
            // cartconv leaves out chips that hold nothing (all 0xFF).
            if (!is_empty_chip(read))
                tally.notes.push_back("chip " + std::to_string(i + 1) + " (" + where(place.bank, place.address) +
                                      ") is not in the image");
            continue;
        }
        const std::vector<uint8_t>& expected = it->second;
        // A size mismatch is noted, and only the common length is compared.
        if (expected.size() != read.size())
            tally.notes.push_back("chip " + std::to_string(i + 1) + " (" + where(place.bank, place.address) +
                                  ") holds " + std::to_string(expected.size()) + " bytes in the image, " +
                                  std::to_string(read.size()) + " in the dump");
        tally.compare(i + 1, expected.data(), read.data(), std::min(expected.size(), read.size()));
        // Erasing the matched piece leaves only pieces no chip was read from, listed below; a
        // second chip at the same place then finds nothing and is reported as not in the image
        // unless it is empty.
        pieces.erase(it);
    }
    for (const auto& left : pieces)
        tally.notes.push_back("the image's " + where(left.first.first, left.first.second) + " was not dumped");
    return tally.report(image.path);
}

}  // namespace brindle
