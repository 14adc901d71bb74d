// A dump matched against a collection made in the test: seeded images, some
// zipped, some damaged; the index kept between runs; DAT files written and
// read back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>

#include "checksum.h"
#include "collection_fixture.h"
#include "collection.h"
#include "collection_match.h"
#include "console_capture.h"
#include "crt_image.h"
#include "dat_file.h"
#include "link.h"
#include "process.h"
#include "standin.h"
#include "synthetic.h"
#include "temp_dir.h"

namespace {

using brindle::ChipPlace;
using brindle::Collection;
using testsupport::TempDir;
namespace fs = std::filesystem;
using namespace collection_fixture;

TEST(Collection, ExactMatchesWhateverTheFileHoldsBesidesTheRom) {
    TempDir dir;
    Dump dump = magic_desk(4, 1);
    // The same ROM: another name, its packets in another order, zipped, raw.
    brindle::CrtContents reordered = brindle::crt_from_dump(19, "ANOTHER NAME", dump.chips, dump.places);
    std::reverse(reordered.packets.begin(), reordered.packets.end());
    fs::create_directories(dir / "games/deep");
    dir.write("games/deep/Reordered.crt", text_of(brindle::encode_crt(reordered)));
    write_zip(dir / "games/Zipped.zip", {{"readme.txt", "hello"}, {"Zipped Game.crt", crt_of(dump, "ZIPPED")}});
    dir.write("games/raw.bin", text_of(dump.chips));
    dir.write("games/Other.crt", crt_of(magic_desk(4, 2), "OTHER"));
    dir.write("games/Typed otherwise.crt", crt_of(Dump{5, dump.chips, dump.places}, "OCEAN"));
    dir.write("games/notes.txt", "not an image");
    Scan s = scan({dir / "games", dir / "games/raw.bin"});  // a file named twice counts once
    EXPECT_EQ(s.console.err, "");
    EXPECT_EQ(s.collection.images.size(), 5u);
    Console r = report(s.collection, dump);
    EXPECT_EQ(r.result, 4);
    EXPECT_TRUE(has(r.out, "Matches 4 known images:\n")) << r.out;
    EXPECT_TRUE(has(r.out, "games/Typed otherwise.crt (type 5 (Ocean), \"OCEAN\"): the same ROM, but the image's "
                           "type is 5, the dump's 19\n")) << r.out;
    EXPECT_TRUE(has(r.out, "games/deep/Reordered.crt (type 19 (Magic Desk, Domark, HES Australia), \"ANOTHER NAME\")"))
        << r.out;
    EXPECT_TRUE(has(r.out, "games/Zipped.zip:Zipped Game.crt (type 19")) << r.out;
    EXPECT_TRUE(has(r.out, "games/raw.bin\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Other")) << r.out;

    // Nothing matches another cartridge of another size.
    Console none = report(s.collection, magic_desk(8, 3));
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(has(none.out, "No known image matches the dump, and the collection holds no other image of type 19 "
                              "(Magic Desk, Domark, HES Australia), 64 KiB.")) << none.out;
}

TEST(Collection, NearestImagesSayWhichChipsDifferAndWhatThatPointsTo) {
    TempDir dir;
    Dump dump = magic_desk(4, 1);
    Dump bad_read = dump, revision = dump;
    for (size_t at : {0x2100u, 0x2F00u, 0x3333u}) bad_read.chips[at] ^= 0x10;  // 3 bytes of bank 1
    std::vector<uint8_t> other = seeded(brindle::CHIP_SIZE, 9);  // bank 3 whole
    std::copy(other.begin(), other.end(), revision.chips.begin() + 3 * brindle::CHIP_SIZE);
    dir.write("Bad read.crt", crt_of(bad_read, "A"));
    write_zip(dir / "Revision.zip", {{"Revision.crt", crt_of(revision, "B")}});
    dir.write("Far.crt", crt_of(magic_desk(4, 7), "C"));
    dir.write("Ocean.crt", crt_of(Dump{5, bad_read.chips, bad_read.places}, "D"));
    Scan s = scan({dir.path()});
    Console r = report(s.collection, dump);
    EXPECT_EQ(r.result, 0);
    const std::string expected =
        "No known image matches the dump. The nearest of type 19 (Magic Desk, Domark, HES Australia), 32 KiB:\n"
        "   " + (dir / "Bad read.crt") + " (type 19 (Magic Desk, Domark, HES Australia), \"A\"): 3 of 4 chips equal; "
        "bank 1 at $8000 differs in 3 bytes\n"
        "   " + (dir / "Revision.zip") + ":Revision.crt (type 19 (Magic Desk, Domark, HES Australia), \"B\"): 3 of 4 "
        "chips equal; bank 3 at $8000 differs in " +
        std::to_string([&] {
            size_t n = 0;
            for (size_t i = 0; i < other.size(); ++i) n += other[i] != dump.chips[3 * brindle::CHIP_SIZE + i];
            return n;
        }()) +
        " bytes\n"
        "   " + (dir / "Far.crt") + " (type 19 (Magic Desk, Domark, HES Australia), \"C\"): 0 of 4 chips equal; bank 0 "
        "at $8000 differs in ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    EXPECT_TRUE(has(r.out, "A few bytes that differ within a chip point to a bad read: clean the cartridge's contacts "
                           "and dump again with -r.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "another revision")) << r.out;  // the nearest is the bad read
    EXPECT_FALSE(has(r.out, "Ocean.crt")) << r.out;         // another type

    Console whole = report(s.collection, revision);  // the revision's own dump matches it
    EXPECT_EQ(whole.result, 1);
    Dump third = revision;
    std::vector<uint8_t> more = seeded(brindle::CHIP_SIZE, 10);
    std::copy(more.begin(), more.end(), third.chips.begin() + 2 * brindle::CHIP_SIZE);
    Console far = report(s.collection, third);
    EXPECT_TRUE(has(far.out, "Chips that differ whole point to another revision of the cartridge than the nearest image.\n"))
        << far.out;
}

// 4 KiB chips read twice over match images that hold them once, and images
// that hold them mirrored in 8 KiB.
TEST(Collection, FourKibChipsMatchOnceOrMirrored) {
    TempDir dir;
    std::vector<uint8_t> four = seeded(0x1000, 4), eight = seeded(0x2000, 8);
    Dump ultimax{0, {}, {{0, 0xF000, 0x1000}}};
    ultimax.chips = four;
    ultimax.chips.insert(ultimax.chips.end(), four.begin(), four.end());
    Dump twelve{0, eight, {{0, 0x8000, 0x2000}, {0, 0xA000, 0x1000}}};
    twelve.chips.insert(twelve.chips.end(), four.begin(), four.end());
    twelve.chips.insert(twelve.chips.end(), four.begin(), four.end());
    dir.write("ultimax 4k.crt", crt_of(ultimax, "U4"));
    brindle::CrtContents mirrored = brindle::crt_from_dump(0, "U8", ultimax.chips, {{0, 0xE000, 0x2000}});
    mirrored.exrom = 1, mirrored.game = 0;
    dir.write("ultimax mirrored.crt", text_of(brindle::encode_crt(mirrored)));
    dir.write("ultimax.bin", text_of(four));
    dir.write("twelve.crt", crt_of(twelve, "T12"));
    std::vector<uint8_t> twelve_rom = eight;
    twelve_rom.insert(twelve_rom.end(), four.begin(), four.end());
    dir.write("twelve.bin", text_of(twelve_rom));
    Scan s = scan({dir.path()});
    Console u = report(s.collection, ultimax);
    EXPECT_EQ(u.result, 3) << u.out;
    Console t = report(s.collection, twelve);
    EXPECT_EQ(t.result, 2) << t.out;
    EXPECT_TRUE(has(t.out, "twelve.crt")) << t.out;
    EXPECT_TRUE(has(t.out, "twelve.bin")) << t.out;
}

TEST(Collection, EveryBadFileIsSkippedWithItsReason) {
    TempDir dir;
    Dump dump = magic_desk(2, 1);
    std::string crt = crt_of(dump, "GOOD");
    dir.write("good.crt", crt);
    dir.write("short.crt", crt.substr(0, crt.size() - 100));
    dir.write("no signature.crt", "C64 CARTRIDGE  x" + crt.substr(16));
    dir.write("no chips.crt", crt.substr(0, 0x40));
    dir.write("odd.bin", std::string(5000, 'x'));
    dir.write("truncated.zip", [] {
        TempDir z;
        write_zip(z / "a.zip", {{"a.crt", std::string(20000, 'a')}});
        std::string bytes = text_of(testsupport::read_bytes(z / "a.zip"));
        return bytes.substr(0, bytes.size() / 2);
    }());
    write_zip(dir / "crc.zip", {{"c.crt", crt}});
    {
        std::vector<uint8_t> bytes = testsupport::read_bytes(dir / "crc.zip");
        bytes[60] ^= 0xFF;  // inside the compressed member
        dir.write("crc.zip", text_of(bytes));
    }
    write_zip(dir / "mixed.zip", {{"fine.crt", crt}, {"bad.crt", "not a cartridge"}});
    fs::create_directories(dir / "loop/inner");
    fs::create_directory_symlink("..", dir / "loop/inner/up");
    fs::create_symlink("itself.crt", dir / "itself.crt");
    fs::create_symlink("missing.crt", dir / "dangling.crt");
    Scan s = scan({dir.path()});
    EXPECT_EQ(s.console.result, 1);
    const std::string& err = s.console.err;
    const struct {
        std::string file, reason;
    } cases[] = {
        {"short.crt", "chip packet at offset 8272 runs past the end"},
        {"no signature.crt", "not a C64 .crt image (its signature is missing)"},
        {"no chips.crt", "a .crt image without a chip packet"},
        {"odd.bin", "not a ROM image: 5000 bytes are no whole number of 4 KiB chips"},
        {"truncated.zip", "not a readable .zip archive"},
        {"crc.zip", "member \"c.crt\""},
        {"mixed.zip:bad.crt", "not a C64 .crt image (its signature is missing)"},
        {"loop/inner/up", "a symbolic link loop back to \"" + fs::canonical(dir / "loop").string() + "\""},
        {"itself.crt", "a symbolic link that leads nowhere or to itself"},
        {"dangling.crt", "a symbolic link that leads nowhere or to itself"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(has(err, "Skipped \"" + (dir / c.file) + "\": " + c.reason)) << c.file << "\n" << err;
    EXPECT_EQ(s.collection.skipped, std::size(cases)) << err;
    // good.crt and mixed.zip's fine.crt, each once though the loop leads back.
    EXPECT_EQ(report(s.collection, dump).result, 2);
}

// A file whose size is not what reading it gave: Linux's /proc files say 0
// bytes and hold more, as a file written to while it is read would.
TEST(Collection, FileThatChangesWhileReadIsSkipped) {
    Scan s = scan({"/proc/self/status"});
    EXPECT_EQ(s.console.err, "Skipped \"/proc/self/status\": it changed while it was read; it is read again next time.\n");
    EXPECT_TRUE(s.collection.images.empty());
}

TEST(Collection, MissingPathEndsTheRun) {
    Collection c;
    Console r = capture([&] { return brindle::load_collection({"/no/such/folder"}, {}, c) ? 1 : 0; });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "The collection path \"/no/such/folder\" does not exist.\n");
}

TEST(Collection, IndexReadsOnlyWhatChanged) {
    TempDir dir, cache;
    const std::string index = cache / "brindle/collection.index";
    fs::create_directories(dir / "c");
    for (int i = 0; i < 5; ++i) dir.write("c/" + std::to_string(i) + ".crt", crt_of(magic_desk(2, i), "G"));
    dir.write("c/bad.bin", "odd");
    Scan first = scan({dir / "c"}, index);
    EXPECT_EQ(first.collection.files_read, 6u);
    EXPECT_EQ(first.collection.images.size(), 5u);
    ASSERT_TRUE(fs::exists(index));
    auto written = fs::last_write_time(index);

    Scan second = scan({dir / "c"}, index);
    EXPECT_EQ(second.collection.files_read, 0u);
    EXPECT_EQ(second.collection.images.size(), 5u);
    EXPECT_TRUE(has(second.console.err, "bad.bin\": not a ROM image")) << second.console.err;  // said again
    EXPECT_EQ(report(second.collection, magic_desk(2, 3)).result, 1);
    EXPECT_EQ(fs::last_write_time(index), written);  // nothing new: not written again

    // A file replaced (another size), one removed, one added.
    dir.write("c/3.crt", crt_of(magic_desk(4, 33), "G"));
    fs::remove(dir / "c/4.crt");
    dir.write("c/5.crt", crt_of(magic_desk(2, 5), "G"));
    Scan third = scan({dir / "c"}, index);
    EXPECT_EQ(third.collection.files_read, 2u);
    EXPECT_EQ(third.collection.images.size(), 5u);
    EXPECT_EQ(report(third.collection, magic_desk(2, 3)).result, 0);
    EXPECT_EQ(report(third.collection, magic_desk(4, 33)).result, 1);
    EXPECT_EQ(report(third.collection, magic_desk(2, 4)).result, 0);

    // Another collection's files stay in the index beside these.
    fs::create_directories(dir / "d");
    dir.write("d/x.crt", crt_of(magic_desk(2, 50), "X"));
    scan({dir / "d"}, index);
    EXPECT_EQ(scan({dir / "c"}, index).collection.files_read, 0u);
    EXPECT_EQ(scan({dir / "d"}, index).collection.files_read, 0u);

    // A damaged index (cut short) is said and rebuilt.
    std::vector<uint8_t> bytes = testsupport::read_bytes(index);
    cache.write("brindle/collection.index", text_of(bytes).substr(0, bytes.size() - 30));
    Scan damaged = scan({dir / "c"}, index);
    EXPECT_TRUE(has(damaged.console.err, "The collection's index \"" + index + "\" is damaged; every file is read again.\n"));
    EXPECT_EQ(damaged.collection.files_read, 6u);
    EXPECT_EQ(scan({dir / "c"}, index).collection.files_read, 0u);
    // No temporary file is left beside it.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(cache / "brindle")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST(Dat, WrittenAppendedAndReadBack) {
    TempDir dir;
    const std::string dat = dir / "mine.dat";
    Dump first = magic_desk(2, 1), second = magic_desk(4, 2);
    Console made = capture([&] { return brindle::add_to_dat(dat, "Game & Co", 19, first.chips, first.places) ? 1 : 0; });
    EXPECT_EQ(made.result, 1) << made.err;
    EXPECT_EQ(made.out, "Added \"Game & Co\" to the DAT file \"" + dat + "\".\n");
    std::string before = text_of(testsupport::read_bytes(dat));
    EXPECT_TRUE(has(before, "<game name=\"Game &amp; Co\">")) << before;
    EXPECT_TRUE(has(before, "<comment>VICE hardware type 19 (Magic Desk, Domark, HES Australia), 16 KiB; dumped with "
                            "Brindle</comment>")) << before;
    brindle::Checksums sums = brindle::checksums_of(std::vector<uint8_t>(first.chips.begin(), first.chips.begin() + 8192));
    EXPECT_TRUE(has(before, "<rom name=\"bank 0 at 8000.bin\" size=\"8192\" crc=\"" + sums.crc32 + "\" sha1=\"" +
                            sums.sha1 + "\"/>")) << before;
    // A second dump of the name: appended, everything before it kept.
    Console again = capture([&] { return brindle::add_to_dat(dat, "Game & Co", 19, second.chips, second.places) ? 1 : 0; });
    EXPECT_EQ(again.out, "Added \"Game & Co (2)\" to the DAT file \"" + dat + "\".\n");
    std::string after = text_of(testsupport::read_bytes(dat));
    size_t close = before.rfind("</datafile>");
    EXPECT_EQ(after.substr(0, close), before.substr(0, close));

    // Read back as a collection: each dump matches its own entry.
    Scan s = scan({dat});
    ASSERT_EQ(s.collection.images.size(), 2u) << s.console.err;
    Console r = report(s.collection, second);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(has(r.out, dat + ": Game & Co (2) (type 19 (Magic Desk")) << r.out;
    Dump near = first;
    near.chips[5] ^= 1;
    Console n = report(s.collection, near);
    EXPECT_TRUE(has(n.out, ": Game & Co (type 19 (Magic Desk, Domark, HES Australia)): 1 of 2 chips equal; bank 0 at "
                           "$8000 differs in its checksums\n")) << n.out;
}

TEST(Dat, WhatIsNoDatIsLeftAsItWas) {
    TempDir dir;
    Dump d = magic_desk(1, 1);
    const struct {
        const char* name;
        std::string text, err;
    } cases[] = {
        {"broken.dat", "<?xml version=\"1.0\"?>\n<datafile><game name=\"x\">", "not well-formed XML"},
        {"other.xml", "<?xml version=\"1.0\"?>\n<playlist/>\n", "an XML file whose root is not <datafile>"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.text);
        Console r = capture([&] { return brindle::add_to_dat(path, "G", 19, d.chips, d.places) ? 1 : 0; });
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_TRUE(has(r.err, c.err) && has(r.err, "the dump is not added to it.")) << r.err;
        EXPECT_EQ(text_of(testsupport::read_bytes(path)), c.text);
        Scan s = scan({path});
        EXPECT_TRUE(has(s.console.err, "Skipped \"" + path + "\": " + c.err)) << s.console.err;
    }
}

}  // namespace

namespace {

// brindle itself: -m before the board is asked anything, the match and the
// DAT after the dump, the index in the cache folder the environment names.
TEST(CollectionRun, BrindleMatchesAndListsTheDump) {
    TempDir dir;
    dir.write("def.lua", TWO_BANKS);
    Dump served = magic_desk(0, 0);
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> chip = standin::chip_contents(i);
        served.chips.insert(served.chips.end(), chip.begin(), chip.end());
        served.places.push_back({static_cast<uint16_t>(i), 0x8000, 0x2000});
    }
    fs::create_directories(dir / "collection");
    write_zip(dir / "collection/Known.zip", {{"Known.crt", crt_of(served, "KNOWN")}});
    auto run = [&](const std::string& output, std::vector<std::string> more, standin::Pty& board) {
        std::vector<std::string> argv{"/usr/bin/env", "XDG_CACHE_HOME=" + (dir / "cache"), BRINDLE_EXE, "-f", "def.lua",
                                      "-o", output, "-n", "My Game", "-d", "mine.dat"};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(board.path());
        return testsupport::run_program(argv, dir.path());
    };
    standin::Pty board{standin::Config{}};
    testsupport::RunResult first = run("a.crt", {"-m", "collection"}, board);
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_TRUE(has(first.out, "Known images: 1 in 1 file (1 read, 0 from the index).\n")) << first.out;
    EXPECT_TRUE(has(first.out, "Matches 1 known image:\n   collection/Known.zip:Known.crt (type 19 (Magic Desk, "
                               "Domark, HES Australia), \"KNOWN\")\n")) << first.out;
    EXPECT_TRUE(has(first.out, "Added \"My Game\" to the DAT file \"mine.dat\".\n")) << first.out;
    EXPECT_TRUE(fs::exists(dir / "cache/brindle/collection.index"));

    // Again, with the DAT as a second place: the index answers for the zip.
    standin::Pty again{standin::Config{}};
    testsupport::RunResult second = run("b.crt", {"-m", "collection", "-m", "mine.dat"}, again);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(has(second.out, "Known images: 2 in 2 files (1 read, 1 from the index).\n")) << second.out;
    EXPECT_TRUE(has(second.out, "Matches 2 known images:\n")) << second.out;
    EXPECT_TRUE(has(second.out, "   mine.dat: My Game (type 19 (Magic Desk, Domark, HES Australia))\n")) << second.out;
    EXPECT_TRUE(has(second.out, "Added \"My Game (2)\"")) << second.out;

    // The folder the dump goes to: the run's own output is no known image,
    // the earlier runs' are.
    standin::Pty here{standin::Config{}};
    testsupport::RunResult in_place = run("c.crt", {"-m", "."}, here);
    EXPECT_EQ(in_place.status, 0) << in_place.out << in_place.err;
    EXPECT_EQ(in_place.err, "");
    EXPECT_TRUE(has(in_place.out, "Matches 5 known images:\n")) << in_place.out;  // a.crt, b.crt, the zip, the DAT's two

    // A path that is not there ends the run before the board is asked anything.
    standin::Pty third{standin::Config{}};
    testsupport::RunResult missing = run("d.crt", {"-m", "nowhere"}, third);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "The collection path \"nowhere\" does not exist.\n");
    EXPECT_TRUE(third.commands().empty());
    EXPECT_FALSE(fs::exists(dir / "d.partial.bin"));
}

}  // namespace
