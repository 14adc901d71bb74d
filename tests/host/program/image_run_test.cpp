// The host binary's .crt output, verified reads and comparisons against the
// stand-in board behind a pseudo-terminal.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "checksum.h"
#include "crt_image.h"
#include "process.h"
#include "standin.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

// Two Magic Desk banks (the board is asked rg, re, then io, sl, mb, dc, sl,
// io, sl, dc, sl) on /ROML, with what a .crt needs.
const char TWO_BANKS[] =
    "cartridge_type = 19\n"
    "for bank = 0, 1 do\n"
    "  io_store(0xDE00, bank) assert_roml() dump_chip(bank, 0x8000) deassert_roml()\n"
    "end\n";

std::vector<uint8_t> served_chips(int n) {
    std::vector<uint8_t> all;
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> chip = standin::chip_contents(i);
        all.insert(all.end(), chip.begin(), chip.end());
    }
    return all;
}

// dir.write takes text, so bytes are carried into it as a string.
std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A 12 KiB cartridge: 8 KiB on /ROML, 4 KiB on /ROMH that the board reads
// twice over (rg, re, sl, mb, dc, sl, sh, dc, sh).
const char TWELVE_KB[] =
    "cartridge_type = 0\n"
    "assert_roml() dump_chip(0, 0x8000) deassert_roml()\n"
    "assert_romh() dump_chip(0, 0xA000, 4) deassert_romh()\n";

// A dump of TWELVE_KB as read, /ROMH's 4 KiB twice over.
std::vector<uint8_t> twelve_kb_read() {
    // The bytes at 0x2000-0x2FFF, the first half of the second chip, are copied over
    // 0x3000-0x3FFF. This gives the 16384 bytes the board returns when its /ROMH repeats 4 KiB.
    std::vector<uint8_t> read = served_chips(2);
    std::copy(read.begin() + 0x2000, read.begin() + 0x3000, read.begin() + 0x3000);
    return read;
}

// The ROM of a dump of TWELVE_KB, as cartconv's .bin holds it.
std::vector<uint8_t> twelve_kb_rom() {
    // 0x3000 = 12288 bytes: 8 KiB of /ROML followed by 4 KiB of /ROMH, each counted once.
    std::vector<uint8_t> rom = served_chips(2);
    rom.resize(0x3000);
    return rom;
}

struct RunCase {
    const char* name;
    std::string definition;
    std::vector<std::string> options;
    standin::Fault fault;
    int fault_at;
    std::function<void(const TempDir&)> prepare;
    int status;
    std::string out_has, err;
    std::vector<std::pair<const char*, long>> files;  // name, size (-1: not there)
    size_t commands;                                   // how many the board was asked
    long file_size_limit = 0;                          // bytes; 0: none
    bool romh_4k = false;                              // the stand-in's /ROMH holds 4 KiB
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ImageRun : public testing::TestWithParam<RunCase> {};

// The board's pseudo-terminal path always comes last, after "-f def.lua" and the case's options.
TEST_P(ImageRun, EndsAsTheUserExpects) {
    const RunCase& c = GetParam();
    standin::Config config;
    config.fault = c.fault;
    config.fault_at = c.fault_at;
    config.romh_4k = c.romh_4k;
    standin::Pty board(config);
    TempDir dir;
    dir.write("def.lua", c.definition);
    if (c.prepare) c.prepare(dir);
    std::vector<std::string> argv{BRINDLE_EXE, "-f", "def.lua"};
    // prlimit caps the size of the files the binary writes. With the 16384 of crt_write_fails, the
    // 16384-byte partial.bin fits exactly, but the 16480-byte image does not, so writing it fails
    // with "File too large".
    if (c.file_size_limit > 0)
        argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(c.file_size_limit)});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(board.path());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    for (const auto& [name, size] : c.files) {
        std::string path = dir / name;
        // A missing file is reported as size -1, which tells "not there" apart from an empty file.
        long got = access(path.c_str(), F_OK) == 0 ? static_cast<long>(testsupport::read_bytes(path).size()) : -1;
        EXPECT_EQ(got, size) << name;
    }
    EXPECT_EQ(board.commands().size(), c.commands);
}

// A .crt holds a 64-byte header plus, for each chip, a 16-byte CHIP packet header and its 8 KiB:
// 0x40 + 2 * 0x2010 = 16480 bytes.
constexpr long CRT_OF_TWO = 0x40 + 2 * (0x10 + 0x2000);
// Refused runs print only this line, and the board gets just two commands, the rg and re each run
// starts with.
const std::string REFUSED = "Executing Lua script \"def.lua\".\n";

// Tracing TWO_BANKS: fault_at 9 ends the run after 10 commands, at bank 1's dc, with one whole
// chip kept; fault_at 5 ends it after 6, at bank 0's dc, with nothing kept. reads_that_never_agree
// makes 11 commands, 7 more than the single read of bin_needs_nothing_new.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRun,
    testing::Values(
        RunCase{"crt_written", TWO_BANKS, {"-o", "Game.crt"}, standin::Fault::none, 0, nullptr, 0,
                "Wrote 16384 bytes in 2 chips to \"Game.crt\"; CRC32 3dfdfa5c, SHA-1 "
                "dc2735d36894d55a4e9a88dc85104b924290d2c9.\n",
                "", {{"Game.crt", CRT_OF_TWO}, {"Game.partial.bin", -1}, {"output.bin", -1}}, 11},
        RunCase{"crt_failed_keeps_chips", TWO_BANKS, {"-o", "Game.crt", "-t", "1"}, standin::Fault::short_chip, 9,
                nullptr, 1, "Dumping chip...\t\ttimed out.\n",
                "No .crt was written; the 1 whole chip read so far is in \"Game.partial.bin\".\n",
                {{"Game.crt", -1}, {"Game.partial.bin", 8192}}, 10},
        RunCase{"crt_failed_first_chip_leaves_nothing", TWO_BANKS, {"-o", "Game.crt", "-t", "1"},
                standin::Fault::short_chip, 5, nullptr, 1, "Dumping chip...\t\ttimed out.\n", "",
                {{"Game.crt", -1}, {"Game.partial.bin", -1}}, 6},
        RunCase{"crt_needs_bank_and_address", "cartridge_type = 0\nassert_roml()\ndump_chip()\n", {"-o", "x.crt"},
                standin::Fault::none, 0, nullptr, 1, REFUSED,
                "Script line 2: a .crt needs this chip's bank and load address; give them as dump_chip(bank, "
                "address).\n",
                {{"x.crt", -1}, {"x.partial.bin", -1}}, 2},
        RunCase{"crt_needs_the_type", "dump_chip(0, 0x8000)\n", {"-o", "x.crt"}, standin::Fault::none, 0, nullptr, 1,
                REFUSED,
                "A .crt output needs the cartridge's type: \"def.lua\" has no line cartridge_type = <VICE hardware "
                "type>.\n",
                {{"x.crt", -1}}, 2},
        RunCase{"crt_of_an_unknown_type", "cartridge_type = 99\ndump_chip(0, 0x8000)\n", {"-o", "x.CRT"},
                standin::Fault::none, 0, nullptr, 1, REFUSED,
                "cartridge_type 99 is not a hardware type brindle writes as a .crt; write a .bin.\n", {{"x.CRT", -1}},
                2},
        RunCase{"crt_chip_at_no_load_address", "cartridge_type = 0\ndump_chip(0, 0x9000)\n", {"-o", "x.crt"},
                standin::Fault::none, 0, nullptr, 1, REFUSED,
                "Script line 1: dump_chip(0, 0x9000, 8) is no chip of a .crt: banks go up to 65535, load addresses "
                "are $8000, $A000, $E000 or $F000 (4 KiB only), sizes 8 or 4 KiB.\n",
                {{"x.crt", -1}}, 2},
        // The stand-in's chips are 8 KiB of bytes that never repeat.
        RunCase{"four_kib_chip_with_two_halves", "cartridge_type = 0\ndump_chip(0, 0xF000, 4)\n", {"-o", "x.crt"},
                standin::Fault::none, 0, nullptr, 1, "failed.\n",
                "chip 1: the definition gives it 4 KiB, but its two halves differ (first at $0000): the chip holds 8 "
                "KiB, and 4 KiB of it would be lost. Is the size (-s) right?\n",
                {{"x.crt", -1}, {"x.partial.bin", -1}}, 4},
        RunCase{"bin_needs_nothing_new", "dump_chip()\n", {"-o", "x.bin"}, standin::Fault::none, 0, nullptr, 0,
                "Wrote 8192 bytes in 1 chip to \"x.bin\"", "", {{"x.bin", 8192}}, 4},
        RunCase{"partial_name_taken", TWO_BANKS, {"-o", "Game.crt"}, standin::Fault::none, 0,
                [](const TempDir& d) { d.write("Game.partial.bin", "mine"); }, 1, "",
                "Output file \"Game.partial.bin\" exists.\n", {{"Game.partial.bin", 4}, {"Game.crt", -1}}, 0},
        // The stand-in serves other bytes for every chip command.
        RunCase{"reads_that_never_agree", "dump_chip()\n", {"-r"}, standin::Fault::none, 0, nullptr, 1,
                "Verifying chip...\tfailed.\n",
                "chip 1: after 8 reads, 8184 bytes never settled on one value, first at $0003.\n",
                {{"output.bin", -1}}, 11},
        RunCase{"compare_bin_matches", TWO_BANKS, {"-c", "known.bin"}, standin::Fault::none, 0,
                [](const TempDir& d) { d.write("known.bin", as_text(served_chips(2))); }, 0, "Matches known.bin.\n",
                "", {{"output.bin", 16384}}, 11},
        RunCase{"compare_bin_differs", TWO_BANKS, {"-c", "known.bin"}, standin::Fault::none, 0,
                [](const TempDir& d) {
                    // Byte 0x2010 of the joined chips is offset $0010 of chip 2, the place the
                    // expected message names.
                    std::vector<uint8_t> known = served_chips(2);
                    known[0x2010] = static_cast<uint8_t>(~known[0x2010]);
                    d.write("known.bin", as_text(known));
                },
                1, "Differs from known.bin:\n  chip 2, offset $0010: expected $", "", {{"output.bin", 16384}}, 11},
        RunCase{"compare_crt_by_bank", TWO_BANKS, {"-c", "known.crt"}, standin::Fault::none, 0,
                [](const TempDir& d) {
                    // The same two chips, the image listing bank 1 first.
                    std::vector<uint8_t> chips = served_chips(2);
                    // Bank 1's chip is put first and listed first, so the match shows that chips
                    // are paired by bank and address, not by their order in the image.
                    std::vector<uint8_t> swapped(chips.begin() + 0x2000, chips.end());
                    swapped.insert(swapped.end(), chips.begin(), chips.begin() + 0x2000);
                    brindle::CrtContents image = brindle::crt_from_dump(19, "", swapped, {{1, 0x8000}, {0, 0x8000}});
                    d.write("known.crt", as_text(brindle::encode_crt(image)));
                },
                0, "Matches known.crt.\n", "", {{"output.bin", 16384}}, 11},
        RunCase{"compare_crt_needs_places", "dump_chip()\n", {"-c", "known.crt"}, standin::Fault::none, 0,
                [](const TempDir& d) {
                    // A valid type 0 image; the run is refused because "dump_chip()" gives no bank
                    // or address to compare by.
                    d.write("known.crt", as_text(brindle::encode_crt(brindle::crt_from_dump(0, "", served_chips(1), {{0, 0x8000}}))));
                },
                1, REFUSED,
                "Script line 1: a .crt needs this chip's bank and load address; give them as dump_chip(bank, "
                "address).\n",
                {{"output.bin", -1}}, 2},
        RunCase{"compare_crt_of_another_type", TWO_BANKS, {"-o", "Game.crt", "-c", "known.crt"},
                standin::Fault::none, 0,
                [](const TempDir& d) {
                    // Ocean's header: the same chips, another cartridge.
                    brindle::CrtContents image = brindle::crt_from_dump(5, "", served_chips(2), {{0, 0x8000}, {1, 0x8000}});
                    // The chips and their places match; only the header differs, type 5 against
                    // the definition's 19, and the EXROM and GAME lines differ too.
                    d.write("known.crt", as_text(brindle::encode_crt(image)));
                },
                1,
                "Differs from known.crt:\n  the image is hardware type 5 with EXROM 0, GAME 0, the dump type 19 with "
                "EXROM 0, GAME 1\n",
                "", {{"Game.crt", CRT_OF_TWO}}, 11},
        RunCase{"compare_twelve_kb_with_its_rom", TWELVE_KB, {"-c", "known.bin"}, standin::Fault::none, 0,
                [](const TempDir& d) { d.write("known.bin", as_text(twelve_kb_rom())); }, 0, "Matches known.bin.\n", "",
                {{"output.bin", 16384}}, 9, 0, true},
        RunCase{"compare_twelve_kb_with_the_read", TWELVE_KB, {"-c", "known.bin"}, standin::Fault::none, 0,
                [](const TempDir& d) { d.write("known.bin", as_text(twelve_kb_read())); }, 0, "Matches known.bin.\n",
                "", {{"output.bin", 16384}}, 9, 0, true},
        RunCase{"compare_twelve_kb_differs", TWELVE_KB, {"-c", "known.bin"}, standin::Fault::none, 0,
                [](const TempDir& d) {
                    // 0x2FFF is the last byte of the 4 KiB /ROMH, chip 2's offset $0FFF. The
                    // doubled half of the read is not in the ROM, so this is the only difference.
                    std::vector<uint8_t> rom = twelve_kb_rom();
                    rom[0x2FFF] = static_cast<uint8_t>(~rom[0x2FFF]);
                    d.write("known.bin", as_text(rom));
                },
                1, "Differs from known.bin:\n  chip 2, offset $0FFF: expected $", "", {{"output.bin", 16384}}, 9, 0,
                true},
        RunCase{"partial_name_too_long", TWO_BANKS, {"-o", std::string(250, 'N') + ".crt"}, standin::Fault::none, 0,
                nullptr, 1, "",
                "Could not open output file for writing.\n\"" + std::string(250, 'N') +
                    ".partial.bin\": File name too long.\n",
                {}, 0},
        RunCase{"temporary_name_taken", TWO_BANKS, {"-o", "Game.crt"}, standin::Fault::none, 0,
                [](const TempDir& d) { d.write("Game.crt.tmp", "mine"); }, 1, "",
                "Output file \"Game.crt.tmp\" exists.\n", {{"Game.crt.tmp", 4}, {"Game.crt", -1}}, 0},
        // A file size limit lets the chips be written and not the image: the
        // .crt's name never holds part of one.
        RunCase{"crt_write_fails", TWO_BANKS, {"-o", "Game.crt"}, standin::Fault::none, 0, nullptr, 1, "",
                "Could not write \"Game.crt.tmp\": File too large.\nThe chips read are in \"Game.partial.bin\".\n",
                {{"Game.crt", -1}, {"Game.crt.tmp", -1}, {"Game.partial.bin", 16384}}, 11, 16384},
        RunCase{"compare_crt_as_vice_reads_it", TWO_BANKS, {"-c", "known.crt"}, standin::Fault::none, 0,
                [](const TempDir& d) {
                    // 100 zero bytes are added after the last packet. The comparison leaves them
                    // out with a warning and still matches.
                    std::vector<uint8_t> crt = brindle::encode_crt(
                        brindle::crt_from_dump(19, "", served_chips(2), {{0, 0x8000}, {1, 0x8000}}));
                    crt.insert(crt.end(), 100, 0);
                    d.write("known.crt", as_text(crt));
                },
                0, "Matches known.crt.\n",
                "Warning: \"known.crt\": 100 bytes after the last chip packet are left out, as VICE does.\n",
                {{"output.bin", 16384}}, 11},
        RunCase{"crt_ultimax_chip_ends_below_the_top", "cartridge_type = 0\ndump_chip(0, 0xE000, 4)\n", {"-o", "x.crt"},
                standin::Fault::none, 0, nullptr, 1, REFUSED,
                "Script line 1: dump_chip(0, 0xE000, 4): a chip at $E000 must end at $FFFF (8 KiB at $E000, 4 KiB at "
                "$F000).\n",
                {{"x.crt", -1}, {"x.partial.bin", -1}}, 2},
        RunCase{"crt_chip_dumped_twice", "cartridge_type = 19\ndump_chip(0, 0x8000)\ndump_chip(0, 0x8000)\n",
                {"-o", "x.crt"}, standin::Fault::none, 0, nullptr, 1, REFUSED,
                "Script line 2: bank 0 at $8000 is dumped twice; a .crt holds each chip once.\n", {{"x.crt", -1}}, 2},
        // A banked definition whose loop runs no time at the default -s 8:
        // the status stays 0, and the run says so.
        RunCase{"nothing_dumped", "for bank = 0, size_kb // 16 - 1 do dump_chip() end\n", {}, standin::Fault::none, 0,
                nullptr, 0, REFUSED + "\"def.lua\" listed no chip to dump; nothing was written.\n", "",
                {{"output.bin", -1}}, 2},
        RunCase{"size_not_of_the_type", "sizes_kb(64, 256)\ndump_chip()\n", {}, standin::Fault::none, 0, nullptr, 1, "",
                "Error while executing Lua code.\ndef.lua:1: -s 8 is no size this definition dumps; give -s with one "
                "of 64, 256\n",
                {{"output.bin", -1}}, 2},
        RunCase{"definition_that_never_ends", "dump_chip()\nwhile true do end\n", {}, standin::Fault::none, 0, nullptr, 1,
                "",
                "Error while executing Lua code.\ndef.lua:2: the definition ran 100 million Lua instructions without "
                "finishing; does a loop never end?\n",
                {{"output.bin", -1}}, 2},
        RunCase{"compare_with_nothing", "dump_chip()\n", {"-c", "none.bin"}, standin::Fault::none, 0, nullptr, 1, "",
                "Could not open the image to compare with, \"none.bin\".\n", {{"output.bin", -1}}, 0}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A ROM list quotes the sums of the ROM: a 4 KiB chip once.
TEST(ImageRun, SumsOfATwelveKbDumpAreThoseOfItsRom) {
    standin::Config config;
    config.romh_4k = true;
    standin::Pty board(config);
    TempDir dir;
    dir.write("def.lua", TWELVE_KB);
    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-f", "def.lua", board.path()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    brindle::Checksums sums = brindle::checksums_of(twelve_kb_rom());
    EXPECT_NE(r.out.find("Wrote 16384 bytes in 2 chips to \"output.bin\"; CRC32 " + sums.crc32 + ", SHA-1 " + sums.sha1 +
                         " of the 12288 bytes of ROM (each 4 KiB chip once).\n"),
              std::string::npos)
        << r.out;
}

// /ROMH read before /ROML: the image holds them as cartconv does, $8000
// first, which VICE's loader for plain cartridges wants.
TEST(ImageRun, CrtChipsInTheOrderCartconvWritesThem) {
    // The definition reads /ROMH first, so chip_contents(0) is the /ROMH chip and chip_contents(1)
    // the /ROML one.
    standin::Pty board;
    TempDir dir;
    dir.write("def.lua", "cartridge_type = 0\nassert_romh() dump_chip(0, 0xA000) deassert_romh()\n"
                         "assert_roml() dump_chip(0, 0x8000) deassert_roml()\n");
    testsupport::RunResult r =
        testsupport::run_program({BRINDLE_EXE, "-f", "def.lua", "-o", "x.crt", board.path()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    brindle::CrtContents image;
    std::string reason;
    ASSERT_TRUE(brindle::decode_crt(testsupport::read_bytes(dir / "x.crt"), image, reason)) << reason;
    // Both halves form one 16 KiB packet at $8000: /ROML's bytes first, then /ROMH's.
    ASSERT_EQ(image.packets.size(), 1u);
    EXPECT_EQ(image.packets[0].address, 0x8000);
    std::vector<uint8_t> rom = standin::chip_contents(1);
    std::vector<uint8_t> romh = standin::chip_contents(0);
    rom.insert(rom.end(), romh.begin(), romh.end());
    EXPECT_EQ(image.packets[0].data, rom);
}

// Each shipped definition that takes -s names the sizes of its type when
// given another.
TEST(ImageRun, ShippedDefinitionsNameTheirSizes) {
    // No shipped definition accepts -s 3, so each must refuse it and list its own sizes.
    for (const char* def : {"standard.lua", "mach5.lua", "magic_desk.lua", "ocean_type_a.lua", "ocean_type_b.lua",
                            "final_cartridge3.lua", "super_snapshot5.lua", "comal80.lua", "ross.lua", "retro_replay.lua"}) {
        standin::Pty board;
        TempDir dir;
        testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-f", def, "-s", "3", board.path()}, dir.path());
        EXPECT_EQ(r.status, 1) << def;
        EXPECT_NE(r.err.find(": -s 3 is no size this definition dumps; give -s with one of "), std::string::npos)
            << def << ": " << r.err;
    }
}

TEST(ImageRun, CrtHeaderNameAndChipsFromTheBoard) {
    standin::Pty board;
    TempDir dir;
    dir.write("def.lua", TWO_BANKS);
    testsupport::RunResult r = testsupport::run_program(
        {BRINDLE_EXE, "-f", "def.lua", "-n", "Named by the user", "-o", "dir.crt", board.path()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    brindle::CrtContents image;
    std::string reason;
    ASSERT_TRUE(brindle::decode_crt(testsupport::read_bytes(dir / "dir.crt"), image, reason)) << reason;
    EXPECT_EQ(image.name, "Named by the user");
    EXPECT_EQ(image.hardware_type, 19);
    EXPECT_EQ(image.exrom, 0);
    EXPECT_EQ(image.game, 1);
    std::vector<std::vector<uint8_t>> served = board.served();
    ASSERT_EQ(image.packets.size(), 2u);
    for (uint16_t bank = 0; bank < 2; ++bank) {
        EXPECT_EQ(image.packets[bank].bank, bank);
        EXPECT_EQ(image.packets[bank].address, 0x8000);
        EXPECT_EQ(image.packets[bank].data, served[bank]);
    }
}

}  // namespace
