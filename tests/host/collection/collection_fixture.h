// What the collection's tests share: dumps of seeded Magic Desk
// cartridges, their .crt images and .zip archives, a collection scanned and
// a dump reported against it, each with what it printed.
#pragma once

#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "collection.h"
#include "collection_match.h"
#include "console_capture.h"
#include "crt_image.h"
#include "link.h"
#include "synthetic.h"

namespace collection_fixture {

using brindle::ChipPlace;
using brindle::Collection;

// A definition of two Magic Desk banks on /ROML, for brindle's own runs
// against the stand-in board.
inline const char TWO_BANKS[] =
    "cartridge_type = 19\n"
    "for bank = 0, 1 do\n"
    "  io_store(0xDE00, bank) assert_roml() dump_chip(bank, 0x8000) deassert_roml()\n"
    "end\n";

inline std::vector<uint8_t> seeded(size_t n, uint32_t seed) { return vboard::random_bytes(n, seed); }

// A Magic Desk cartridge of banks 8 KiB banks, as the board reads it.
struct Dump {
    int type = 19;
    std::vector<uint8_t> chips;
    std::vector<ChipPlace> places;
};

inline Dump magic_desk(int banks, uint32_t seed) {
    Dump d;
    d.chips = seeded(banks * brindle::CHIP_SIZE, seed);
    for (int i = 0; i < banks; ++i) d.places.push_back({static_cast<uint16_t>(i), 0x8000, 0x2000});
    return d;
}

inline std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

inline std::string crt_of(const Dump& d, const std::string& name) {
    return text_of(brindle::encode_crt(brindle::crt_from_dump(d.type, name, d.chips, d.places)));
}

inline void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    zipFile zip = zipOpen(path.c_str(), 0);
    ASSERT_TRUE(zip);
    for (const auto& [name, bytes] : members) {
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

struct Scan {
    Console console;
    Collection collection;
};

inline Scan scan(const std::vector<std::string>& paths, const std::string& index = "") {
    Scan s;
    s.console = capture([&] { return brindle::load_collection(paths, {false, index, {}}, s.collection) ? 1 : 0; });
    return s;
}

inline Console report(const Collection& c, const Dump& d) {
    return capture([&] { return static_cast<int>(brindle::report_known(c, d.type, d.chips, d.places)); });
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace collection_fixture
