// Known dumps and the report beside the dump, on the virtual board: a list
// of known dumps in MAME's form given with -m (made-up cartridges whose
// chips it lists) names the dump, settles identification and names -a's
// output; the report tells how the dump was made, after a good run and a
// failed one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "version.h"
#include "board_run.h"
#include "cart_file.h"
#include "checksum.h"
#include "crt_image.h"
#include "listed_file.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::Area;
using testsupport::Soft;
using testsupport::TempDir;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string file_text(const std::string& path) {
    std::vector<uint8_t> bytes = testsupport::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// The image's ROM, its packets one after another.
std::vector<uint8_t> rom_of(const vboard::CrtContents& image) {
    std::vector<uint8_t> rom;
    for (const auto& p : image.packets) rom.insert(rom.end(), p.data.begin(), p.data.end());
    return rom;
}

// The report's value for a key (its first line of the key).
std::string fact(const std::string& report, const std::string& key) {
    size_t at = report.find("\n" + key + ": ");
    if (at == std::string::npos) return report.compare(0, key.size() + 2, key + ": ") == 0
                                          ? report.substr(key.size() + 2, report.find('\n') - key.size() - 2)
                                          : "(none)";
    at += key.size() + 3;
    return report.substr(at, report.find('\n', at) - at);
}

TEST(KnownDumpsRun, AListedDumpAndItsReport) {
    TempDir dir;
    const vboard::CrtContents game = vboard::synthetic_image(0, 16, 41);
    testsupport::write_cart(dir, game);
    const std::vector<uint8_t> rom = rom_of(game);
    ASSERT_EQ(rom.size(), 0x4000u);
    dir.write("list.xml", testsupport::list_xml({{"testgame", "Test Game", "", 0, 0, {{"roml", 0x4000, {{"g.u1", rom}}}}}}));
    testsupport::RunResult r =
        brindle_with(dir, {"-f", "standard.lua", "-s", "16", "-r", "-o", "out.bin", "-m", "list.xml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Known dumps: 1 cartridge in \"list.xml\".\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Known dump: \"Test Game\" (1984, Test Soft), test_list \"testgame\".\n")) << r.out;

    const std::string report = file_text(dir / "out.bin.txt");
    EXPECT_EQ(report.compare(0, 6, "Date: "), 0) << report;
    EXPECT_EQ(fact(report, "Brindle"), BRINDLE_VERSION_TEXT);
    EXPECT_TRUE(has(fact(report, "Command line"), "-f standard.lua -s 16 -r -o out.bin -m list.xml")) << report;
    EXPECT_TRUE(has(fact(report, "Definition"), "standard.lua")) << report;
    const std::string definition = file_text(SOURCE_DIR "/definitions/standard.lua");
    EXPECT_EQ(fact(report, "Definition SHA-1"),
              brindle::checksums_of(std::vector<uint8_t>(definition.begin(), definition.end())).sha1);
    EXPECT_EQ(fact(report, "GAME"), "L");
    EXPECT_EQ(fact(report, "EXROM"), "L");
    EXPECT_EQ(fact(report, "Chip 1 reads").substr(0, 2), "2 ") << "-r reads each chip twice at least";
    EXPECT_EQ(fact(report, "Line checks"), "nothing found");
    EXPECT_EQ(fact(report, "Known dump"), "\"Test Game\" (1984, Test Soft), test_list \"testgame\".");
    EXPECT_TRUE(has(report, "\nKnown dumps list: list.xml (1 cartridges, 0 skipped)\n")) << report;
    const brindle::Checksums sums = brindle::checksums_of(rom);
    EXPECT_EQ(fact(report, "ROM as .bin CRC32"), sums.crc32);
    EXPECT_EQ(fact(report, "ROM as .bin SHA-1"), sums.sha1);
    EXPECT_EQ(fact(report, "ROM as .bin MD5"), brindle::md5_of(rom));
    const std::vector<uint8_t> low(rom.begin(), rom.begin() + 0x2000), high(rom.begin() + 0x2000, rom.end());
    EXPECT_EQ(fact(report, "Chip 1 SHA-1"), brindle::checksums_of(low).sha1);
    EXPECT_EQ(fact(report, "Chip 2 SHA-1"), brindle::checksums_of(high).sha1);
    EXPECT_EQ(fact(report, "Output file MD5"), brindle::md5_of(testsupport::read_bytes(dir / "out.bin")));
    EXPECT_EQ(report.substr(report.size() - 11), "Result: ok\n");
    EXPECT_FALSE(fs::exists(dir / "out.bin.txt.tmp"));
    // One fact a line, as Key: value.
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find(": "), std::string::npos) << line;
}

TEST(KnownDumpsRun, AFailedRunLeavesItsReport) {
    TempDir dir;
    testsupport::write_cart(dir, vboard::synthetic_image(0, 8, 42));
    testsupport::RunResult r = brindle_with(dir, {"-f", "missing.lua", "-o", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << "nothing dumped, no file";
    const std::string report = file_text(dir / "out.bin.txt");
    EXPECT_EQ(fact(report, "GAME"), "H") << report;
    EXPECT_TRUE(has(report, "\nResult: failed while running the definition (the messages on the screen say why)\n"))
        << report;

    // -x: no report.
    TempDir quiet;
    testsupport::write_cart(quiet, vboard::synthetic_image(0, 8, 42));
    r = brindle_with(quiet, {"-x", "-o", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(quiet / "out.bin"));
    EXPECT_FALSE(fs::exists(quiet / "out.bin.txt"));
}

// A Silverrock and a Fun Play whose banks 8-15 repeat 0-7 behave alike
// (ambiguous); a plain 16 KiB cartridge, after a run that wrote a lock bit
// since power-up, reads as a Super Games so locked (likely). A listed chip
// equal to the one power-up shows settles each, and -a's dump, matched
// whole, confirms it and names the output after the title.
TEST(KnownDumpsRun, AListedChipSettlesIdentificationAndNamesTheDump) {
    const vboard::CrtContents silver = vboard::synthetic_image(55, 128, 43);
    // Its sixteen banks as sixteen chips, one after another.
    std::vector<testsupport::Rom> chips;
    for (size_t b = 0; b < silver.packets.size(); ++b)
        chips.emplace_back("hugo.u" + std::to_string(b + 1), silver.packets[b].data, static_cast<uint32_t>(b * 0x2000));
    const std::string list =
        testsupport::list_xml({{"hugo", "Hugo: v3/Test?", "silverrock", 1, 0, {{"roml", 0x20000, chips}}}});
    TempDir dir;
    testsupport::write_cart(dir, silver);
    dir.write("list.xml", list);
    dir.write("Hugo_ v3_Test.crt", "taken");
    testsupport::RunResult r = brindle_with(dir, {"-a", "-m", "list.xml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "   the known image the list test_list: \"Hugo: v3/Test?\" (hugo) (type 55 (Silverrock 128)) holds "
                           "what /ROML showed at power-up: its type settles it\nType: 55 (Silverrock 128), 128 KiB\n"
                           "Confidence: certain\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "The dump is \"Hugo: v3/Test?\" (1984, Test Soft), test_list \"hugo\", of the type "
                           "identified: that confirms the identification.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Named the dump after the known cartridge: \"Hugo_ v3_Test (2).crt\".\n")) << r.out;
    EXPECT_EQ(file_text(dir / "Hugo_ v3_Test.crt"), "taken") << "never over a file that is there";
    EXPECT_FALSE(fs::exists(dir / "output.crt"));
    vboard::CrtContents written;
    std::string reason;
    ASSERT_TRUE(brindle::decode_crt(testsupport::read_bytes(dir / "Hugo_ v3_Test (2).crt"), written, reason)) << reason;
    EXPECT_EQ(rom_of(written), rom_of(silver));
    const std::string report = file_text(dir / "Hugo_ v3_Test (2).crt.txt");
    EXPECT_EQ(fact(report, "Identified"), "certain: 55 (Silverrock 128), 128 KiB") << report;
    EXPECT_TRUE(has(fact(report, "Identification confirmed"), "\"Hugo: v3/Test?\"")) << report;
    EXPECT_EQ(fact(report, "Output named after the known cartridge"), "Hugo_ v3_Test (2).crt");

    // On one board, one power-up: a definition writes Super Games' lock bit,
    // then -i with the list.
    const vboard::CrtContents plain = vboard::synthetic_image(0, 16, 44);
    TempDir likely;
    testsupport::write_cart(likely, plain);
    likely.write("lock.lua", "io_store(0xDF00, 0x08)\ndump_roml()\n");
    const std::vector<uint8_t> rom = rom_of(plain);
    likely.write("list.xml", testsupport::list_xml({{"game", "Game", "", 0, 0,
                                                    {{"roml", 0x2000, {{"g.u1", {rom.begin(), rom.begin() + 0x2000}}}},
                                                     {"romh", 0x2000, {{"g.u2", {rom.begin() + 0x2000, rom.end()}}}}}}}));
    testsupport::VirtualBoard board(likely, {"--cart", likely / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();
    r = testsupport::run_program({BRINDLE_EXE, "-f", "lock.lua", board.link()}, likely.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = testsupport::run_program({"/usr/bin/env", "XDG_CACHE_HOME=" + (likely / "cache"), BRINDLE_EXE, "-i", "-m",
                                  "list.xml", board.link()},
                                 likely.path());
    EXPECT_TRUE(has(r.out, "Not certain: a Super Games whose register an earlier run locked")) << r.out;
    EXPECT_TRUE(has(r.out, "holds what /ROML showed at power-up: its type settles it\n"
                           "Type: 0 (Normal cartridge), 16 KiB\nConfidence: certain\n"))
        << r.out;
    EXPECT_EQ(board.stop(), 0);
}

}  // namespace
