// Known dumps: MAME's software list read (the real one whole, and small
// lists written here in the shapes MAME uses), a dump matched against it
// chip by physical chip, the report's pieces, and whole-image DAT entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "checksum.h"
#include "collection.h"
#include "collection_match.h"
#include "console_capture.h"
#include "dump_report.h"
#include "known_dumps.h"
#include "link.h"
#include "listed_file.h"
#include "software_list.h"
#include "synthetic.h"
#include "temp_dir.h"

namespace {

using namespace brindle;
using testsupport::TempDir;
using testsupport::Rom;
using testsupport::Area;
using testsupport::Soft;
using testsupport::list_xml;

// Made-up bytes of length n from a seed; the tests give each chip its own seed.
std::vector<uint8_t> seeded(size_t n, uint32_t seed) { return vboard::random_bytes(n, seed); }

// Joins two byte vectors. The left one is taken by value, so a caller's vector is not changed.
// This builds board reads such as U4 + U4, a 4 KiB chip read twice.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Writes the entries out as list.xml in a temporary directory and loads it. A load that fails
// fails the test with the reason.
KnownDumps list_of(const std::vector<Soft>& software) {
    TempDir dir;
    KnownDumps known;
    std::string reason;
    EXPECT_TRUE(load_known_dumps(dir.write("list.xml", list_xml(software)), known, reason)) << reason;
    return known;
}

// The real list, as Debian ships it and the tree carries it.
TEST(SoftwareList, TheCarriedListReadsWhole) {
    // SOURCE_DIR is joined to the path as an adjacent string literal.
    const std::string text = file_text(SOURCE_DIR "/known/c64_cart.xml");
    ASSERT_TRUE(has(text, "license:CC0-1.0")) << "the list's notice of its licence is kept";
    size_t entries = 0;
    // A count taken from the raw text on its own: each "<software " found, with at moved one past
    // it so the next search starts after the match.
    for (size_t at = 0; (at = text.find("<software ", at)) != std::string::npos; ++at) ++entries;
    SoftwareList list;
    std::string reason;
    ASSERT_TRUE(read_software_list(text, list, reason)) << reason;
    // No entry may be dropped unannounced: each one counted is either read or skipped with a
    // reason.
    EXPECT_EQ(list.cartridges.size() + list.skipped.size(), entries) << "every entry is read or skipped";
    EXPECT_GE(list.cartridges.size(), 440u);
    for (const auto& [name, why] : list.skipped) EXPECT_FALSE(why.empty()) << name;
    // The counts and each skipped entry with its reason go to the test's output.
    std::printf("The list: %zu entries, %zu read, %zu skipped.\n", entries, list.cartridges.size(), list.skipped.size());
    for (const auto& [name, why] : list.skipped) std::printf("   skipped %s: %s\n", name.c_str(), why.c_str());

    // Every hardware the list names is in the table of slots, with VICE's
    // type or marked as having none.
    std::set<std::string> slots;
    // insert's second is false for a slot already seen, so a slot listed twice in slot_types fails
    // here.
    for (const SlotType& row : slot_types()) EXPECT_TRUE(slots.insert(row.slot).second) << row.slot << " twice";
    // A cartridge with an empty slot has nothing to look up and is passed over.
    for (const ListedCartridge& cart : list.cartridges)
        if (!cart.slot.empty()) {
            EXPECT_EQ(slots.count(cart.slot), 1u) << cart.name << ": " << cart.slot;
        }

    // MAME's shapes: one 128 KiB chip for an Ocean's ROML, a 4 KiB chip in
    // an area of its size or loaded again, ROMs of roml and romh one after
    // the other.
    auto find = [&](const std::string& name) -> const ListedCartridge& {
        // A name not in the list fails the test and gets a static empty cartridge. The checks
        // after it then fail rather than read past the end.
        auto it = std::find_if(list.cartridges.begin(), list.cartridges.end(),
                               [&](const ListedCartridge& c) { return c.name == name; });
        EXPECT_NE(it, list.cartridges.end()) << name;
        static const ListedCartridge none;
        return it == list.cartridges.end() ? none : *it;
    };
    size_t oceans_of_one_chip = 0;
    for (const ListedCartridge& cart : list.cartridges)
        oceans_of_one_chip += cart.hardware_type == 5 && cart.chips.size() == 1 && cart.chips[0].size == 0x20000;
    EXPECT_GE(oceans_of_one_chip, 5u);
    const ListedCartridge& zaxxon = find("zaxxon");
    EXPECT_EQ(zaxxon.hardware_type, 18);
    ASSERT_FALSE(zaxxon.chips.empty());
    // A 4 KiB chip shown twice is listed at 0 and 0x1000 of its data area.
    EXPECT_EQ(zaxxon.chips[0].at, (std::vector<uint32_t>{0, 0x1000})) << "a 4 KiB area shows its chip twice";
    const ListedCartridge& pthelp = find("pthelp");
    ASSERT_EQ(pthelp.chips.size(), 1u);
    EXPECT_EQ(pthelp.chips[0].at, (std::vector<uint32_t>{0, 0x1000})) << "a chip loaded again";
    const ListedCartridge& fcc = find("fcc");
    // -1 is the hardware type of a slot VICE has no type for.
    EXPECT_EQ(fcc.hardware_type, -1) << "hardware VICE has no type of";
}

// What a list's entry must have to be matched, and the reason it is
// skipped when it has not.
TEST(SoftwareList, EntriesSkippedSayWhy) {
    const std::vector<uint8_t> chip = seeded(0x2000, 1);
    const struct {
        const char* what;
        std::string entry;
        const char* reason;
    } cases[] = {
        {"a disk", "<software name=\"s\"><description>D</description><part name=\"flop1\" interface=\"floppy_5_25\">"
                   "<dataarea name=\"flop\" size=\"0x100\"/></part></software>",
         "no C64 cartridge part"},
        {"no ROM", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                   "<feature name=\"slot\" value=\"cpm\"/><dataarea name=\"roml\" size=\"0x2000\"/></part></software>",
         "it lists no ROM (hardware cpm)"},
        {"never dumped", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                         "<dataarea name=\"roml\" size=\"0x2000\"><rom name=\"a\" size=\"0x2000\" status=\"nodump\"/>"
                         "</dataarea></part></software>",
         "never dumped"},
        {"beyond its area", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                            "<dataarea name=\"roml\" size=\"0x2000\"><rom name=\"a\" size=\"0x2000\" offset=\"0x1000\" "
                            "crc=\"12345678\"/></dataarea></part></software>",
         "beyond the end of its data area roml"},
        {"other areas", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                        "<dataarea name=\"easyflash:u3\" size=\"0x2000\"><rom name=\"a\" size=\"0x2000\" "
                        "crc=\"12345678\"/></dataarea></part></software>",
         "data areas the board does not read as ROML or ROMH (easyflash:u3)"},
        {"a load flag", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                        "<dataarea name=\"roml\" size=\"0x4000\"><rom name=\"a\" size=\"0x2000\" crc=\"12345678\"/>"
                        "<rom size=\"0x2000\" offset=\"0x2000\" loadflag=\"fill\"/></dataarea></part></software>",
         "loaded as \"fill\""},
        {"no checksum", "<software name=\"s\"><description>D</description><part name=\"cart\" interface=\"c64_cart\">"
                        "<dataarea name=\"roml\" size=\"0x2000\"><rom name=\"a\" size=\"0x2000\"/></dataarea></part>"
                        "</software>",
         "has no checksum"},
    };
    // Each entry is read on its own inside a softwarelist. The read succeeds, no cartridge comes
    // of it, and the reason of the single skipped entry holds the expected text.
    for (const auto& c : cases) {
        SoftwareList list;
        std::string reason;
        ASSERT_TRUE(read_software_list("<softwarelist name=\"t\">" + c.entry + "</softwarelist>", list, reason)) << c.what;
        EXPECT_TRUE(list.cartridges.empty()) << c.what;
        ASSERT_EQ(list.skipped.size(), 1u) << c.what;
        EXPECT_TRUE(has(list.skipped[0].second, c.reason)) << c.what << ": " << list.skipped[0].second;
    }
    SoftwareList list;
    std::string reason;
    // A file whose root is not softwarelist fails to read, with this reason.
    EXPECT_FALSE(read_software_list("<datafile></datafile>", list, reason));
    EXPECT_EQ(reason, "an XML file whose root is not <softwarelist>");
    // A <datafile> inside a comment does not count; the root element decides.
    EXPECT_TRUE(looks_like_software_list("<?xml version=\"1.0\"?>\n<!-- <datafile> -->\n<softwarelist name=\"x\">"));
    EXPECT_FALSE(looks_like_software_list("<?xml version=\"1.0\"?>\n<datafile>"));
}

// The chips of the small list below, each made up.
const std::vector<uint8_t> A16 = seeded(0x4000, 11), OCEAN = seeded(0x20000, 12), U4 = seeded(0x1000, 13),
                           L = seeded(0x2000, 14), H = seeded(0x2000, 15), L2 = seeded(0x2000, 16),
                           H2 = seeded(0x2000, 17), M16 = seeded(0x4000, 18), R4 = seeded(0x1000, 19),
                           F8 = seeded(0x2000, 20), L4 = seeded(0x2000, 21);

// Ten entries, one for each shape the matcher is tested on. pairbad's ROMH chip is marked a bad
// dump and halfdone's ROMH was never dumped. reload4 loads its 4 KiB chip again at 0x1000, and
// chess has hardware "fcc". badonly's only chip is a bad dump made from its own seed here.
std::vector<Soft> small_list() {
    return {
        {"plain16", "Plain Sixteen", "", 0, 0, {{"roml", 0x4000, {{"a.u1", A16}}}}},
        {"ocean128", "Ocean One", "ocean", 0, 0, {{"roml", 0x20000, {{"o.u1", OCEAN}}}}},
        {"ultimax4", "Ultimax Four", "", 0, 1, {{"romh", 0x1000, {{"u.u1", U4}}}}},
        {"pair", "Two Areas", "", 0, 0, {{"roml", 0x2000, {{"l.bin", L}}}, {"romh", 0x2000, {{"h.bin", H}}}}},
        {"pairbad", "Two Areas Bad", "", 0, 0,
         {{"roml", 0x2000, {{"l2.bin", L2}}}, {"romh", 0x2000, {{"h2.bin", H2, 0, 0, "status=\"baddump\""}}}}},
        {"desk16", "Desk Sixteen", "magic_desk", 0, 1, {{"roml", 0x4000, {{"m.u1", M16}}}}},
        {"reload4", "Again Four", "", 1, 0,
         {{"roml", 0x2000, {{"r.u1", R4}, {"", {}, 0x1000, 0x1000, "loadflag=\"reload\""}}}}},
        {"chess", "Chess Card", "fcc", 1, 0, {{"roml", 0x2000, {{"f.u1", F8}}}}},
        {"badonly", "Bad Only", "", 1, 0, {{"roml", 0x2000, {{"b.u1", seeded(0x2000, 22), 0, 0, "status=\"baddump\""}}}}},
        {"halfdone", "Half Dumped", "", 0, 0,
         {{"roml", 0x2000, {{"l4.bin", L4}}}, {"romh", 0x2000, {{"h4.bin", {}, 0, 0x2000, "status=\"nodump\""}}}}},
    };
}

// Two uppercase hex digits of the low byte, as the report prints them after "$": 0x1AB gives "AB".
// Four chars hold the two digits and the terminator.
std::string byte_hex(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Flips bit 4 of one byte in a copy, so the result differs from bytes at that place alone: 0x3A
// becomes 0x2A.
std::vector<uint8_t> one_byte_off(std::vector<uint8_t> bytes, size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
}

TEST(KnownDumps, MatchedChipByChip) {
    // Every entry of the small list must be read, none skipped.
    const KnownDumps known = list_of(small_list());
    ASSERT_EQ(known.list.cartridges.size(), small_list().size());
    // type is the dump's type, chips the bytes read in order, said the texts that must each be in
    // the printed verdict, and whole whether the verdict names a whole match. The sizes in the
    // texts come from the bytes read: U4 plus 4 KiB of other bytes is 8 KiB, L plus H is 16 KiB,
    // and 0x6000 bytes is 24 KiB, a size no entry has. The byte changed in H is at 100, printed as
    // $0064.
    const struct {
        const char* what;
        int type;
        std::vector<uint8_t> chips;  // as the board reads them
        std::vector<std::string> said;
        bool whole;
    } cases[] = {
        {"one 16 KiB chip, read as two", 0, A16,
         {"Known dump: \"Plain Sixteen\" (1984, Test Soft), test_list \"plain16\".\n"}, true},
        {"an Ocean's 128 KiB ROML chip", 5, OCEAN, {"Known dump: \"Ocean One\" (1984, Test Soft), test_list \"ocean128\".\n"}, true},
        {"a 4 KiB chip read twice over", 0, U4 + U4, {"test_list \"ultimax4\".\n"}, true},
        {"a chip loaded again", 0, R4 + R4, {"test_list \"reload4\".\n"}, true},
        {"a chip loaded again, read otherwise the second time", 0, R4 + seeded(0x1000, 96),
         {"test_list \"reload4\": 0 of 1 chip equal; chip \"r.u1\" (ROML $0000-$0FFF) differs\n"}, false},
        {"two data areas", 0, L + H, {"Known dump: \"Two Areas\" (1984, Test Soft), test_list \"pair\".\n"}, true},
        {"a 4 KiB chip whose halves differ", 0, U4 + seeded(0x1000, 99),
         {"Not a known dump. The nearest of type 0 (Normal cartridge), 8 KiB in the lists of known dumps:\n",
          "\"Ultimax Four\" (1984, Test Soft), test_list \"ultimax4\": 0 of 1 chip equal; chip \"u.u1\" (ROMH "
          "$0000-$0FFF) differs\n"},
         false},
        {"a chip that differs in one byte", 0, L + one_byte_off(H, 100),
         {"Not a known dump. The nearest of type 0 (Normal cartridge), 16 KiB in the lists of known dumps:\n"
          "   \"Two Areas\" (1984, Test Soft), test_list \"pair\": 1 of 2 chips equal; chip \"h.bin\" (ROMH $0000-$1FFF) "
          "differs in 1 byte, at $0064: read $" + byte_hex(H[100] ^ 0x10) + ", listed $" + byte_hex(H[100]) + "\n",
          "One byte that differs points to a bad read: clean the cartridge's contacts and dump again with -r.\n"},
         false},
        {"a chip that differs in two bytes", 0, one_byte_off(one_byte_off(L, 0), 0x1FFF) + H,
         {"\"pair\": 1 of 2 chips equal; chip \"l.bin\" (ROML $0000-$1FFF) differs\n",
          "The list holds checksums, not bytes: dump again with -r."},
         false},
        {"the first byte of a 128 KiB chip", 5, one_byte_off(OCEAN, 0),
         {"chip \"o.u1\" (ROML $0000-$1FFFF) differs in 1 byte, at $0000"}, false},
        {"the last byte of a 128 KiB chip", 5, one_byte_off(OCEAN, 0x1FFFF),
         {"chip \"o.u1\" (ROML $0000-$1FFFF) differs in 1 byte, at $1FFFF"}, false},
        {"a chip the list marks a bad dump", 0, L2 + one_byte_off(H2, 7),
         {"Known dump: \"Two Areas Bad\" (1984, Test Soft), test_list \"pairbad\".\n"
          "   Its chip \"h2.bin\" (ROMH $0000-$1FFF) differs, which the list marks as a bad dump: this dump may be the "
          "good one.\n"},
         true},
        {"equal to a bad dump", 0, L2 + H2, {"as a bad dump, and this dump holds the same bytes"}, true},
        {"another type", 0, M16,
         {"Known dump: \"Desk Sixteen\" (1984, Test Soft), test_list \"desk16\": the same ROM, but the list gives it type 19 "
          "(Magic Desk, Domark, HES Australia), the dump type 0 (Normal cartridge).\n"},
         true},
        {"hardware VICE has no type of", 0, F8,
         {"the same ROM, but the list gives it MAME's hardware \"fcc\", which VICE has no type of, the dump type 0"}, true},
        {"a chip never dumped", 0, L4 + seeded(0x2000, 98),
         {"test_list \"halfdone\".\n   The list has no dump of its chip \"h4.bin\" (ROMH $0000-$1FFF): this dump may be "
          "the first.\n"},
         true},
        {"a chip of its size, the list's only one a bad dump", 0, seeded(0x2000, 94),
         {"\"Bad Only\" (1984, Test Soft), test_list \"badonly\": 0 of 1 chip equal; chip \"b.u1\" (ROML "
          "$0000-$1FFF) differs (the list marks it a bad dump)\n"},
         false},
        {"no cartridge of the size", 0, seeded(0x6000, 97),
         {"Not a known dump: the lists of known dumps hold no cartridge of type 0 (Normal cartridge), 24 KiB.\n"}, false},
    };
    for (const auto& c : cases) {
        // Each case is matched against the one list, and print_known is told the dump was not read
        // with -r.
        KnownVerdict verdict = match_known({&known}, c.type, c.chips);
        Console out = capture([&] {
            print_known(verdict, false);
            return 1;
        });
        for (const std::string& said : c.said) EXPECT_TRUE(has(out.out, said)) << c.what << ":\n" << out.out;
        // whole is non-empty exactly when the case expects a whole match. That includes known
        // dumps with a bad or never-dumped chip and those listed under another type.
        EXPECT_EQ(!verdict.whole.empty(), c.whole) << c.what;
    }
    // Read with -r, a chip that still differs is another revision.
    KnownVerdict verdict = match_known({&known}, 0, L + seeded(0x2000, 95));
    Console out = capture([&] {
        print_known(verdict, true);
        return 1;
    });
    EXPECT_TRUE(has(out.out, "read with -r, each byte the same in two reads at least: a chip that differs is another "
                             "revision"))
        << out.out;
}

// Identification takes the listed chips it can compare with a power-up
// read: 8 KiB or less at the start of ROML or ROMH, at bank 0.
TEST(KnownDumps, ListedChipsAsKnownImages) {
    const KnownDumps known = list_of(small_list());
    // The list's entries become a collection of images that identification can look chips up in.
    Collection images = listed_as_images({&known});
    auto holding = [&](const std::vector<uint8_t>& chip, bool romh) {
        std::vector<std::string> names;
        // Collects the member text of each image holding the chip, looked for in ROMH when romh is
        // true and in ROML otherwise.
        for (const KnownEntry* e : images_holding(images, chip, romh)) names.push_back(e->member);
        return names;
    };
    EXPECT_EQ(holding(L, false), std::vector<std::string>{"\"Two Areas\" (pair)"});
    EXPECT_EQ(holding(H, true), std::vector<std::string>{"\"Two Areas\" (pair)"});
    // The 4 KiB chip read twice fills the 8 KiB at the start of ROMH.
    EXPECT_EQ(holding(U4 + U4, true), std::vector<std::string>{"\"Ultimax Four\" (ultimax4)"});
    EXPECT_TRUE(holding(std::vector<uint8_t>(A16.begin(), A16.begin() + 0x2000), false).empty())
        << "a part of a larger chip has no checksum of its own in the list";
    EXPECT_TRUE(holding(F8, false).empty()) << "hardware with no VICE type settles nothing";
    EXPECT_TRUE(holding(H2, true).empty()) << "a bad dump settles nothing";
}

TEST(DumpReport, FileNamesFromTitles) {
    // Characters a file name may not hold become "_", and such characters or spaces at the end are
    // dropped: "EXOS: v3/Test?" loses its "?", and "Who? ..." ends after "Me". Nul and com1 get
    // "_" in front. The two bytes of "Ä" give one "_". Trailing dots go, and a title with nothing
    // left becomes "cartridge".
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Zaxxon (Synapse)", "Zaxxon (Synapse)"},
        {"EXOS: v3/Test?", "EXOS_ v3_Test"},
        {"Who? \"Me\" <*>|", "Who_ _Me"},
        {"Nul", "_Nul"},
        {"com1.game", "_com1.game"},
        {"Trailing dots...", "Trailing dots"},
        {"\xC3\x84pfel", "_pfel"},
        {"???", "cartridge"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.title), c.name) << c.title;
    // A 300-character title is cut to at most 100.
    EXPECT_LE(safe_file_name(std::string(300, 'a')).size(), 100u);
}

TEST(DumpReport, OneFactALineWrittenWhole) {
    TempDir dir;
    DumpRecord record;
    record.add("Date", "2026-12-15T03:40:00Z");
    // A newline in a value becomes a space, keeping each fact on one line.
    record.add("Evidence", "two\nlines");
    // Adds CRC32, MD5 and SHA-1 lines for the bytes "abc", each labelled with the given prefix.
    add_checksums(record, "ROM as .bin", {'a', 'b', 'c'});
    // The report's name is the output's with ".txt" added.
    const std::string path = report_path_for(dir / "out.bin");
    EXPECT_EQ(path, dir / "out.bin.txt");
    Console c = capture([&] { return write_report(path, record, "ok"); });
    ASSERT_EQ(c.result, 1) << c.err;
    // The facts come in the order added, with the result line last.
    EXPECT_EQ(file_text(path), "Date: 2026-12-15T03:40:00Z\nEvidence: two lines\n"
                              "ROM as .bin CRC32: 352441c2\nROM as .bin MD5: 900150983cd24fb0d6963f7d28e17f72\n"
                              "ROM as .bin SHA-1: a9993e364706816aba3e25717850c26c9cd0d89d\nResult: ok\n");
    // No path + ".tmp" may be left once the report is written.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // Another run of the output replaces it.
    c = capture([&] { return write_report(path, DumpRecord{}, "failed while reading chip 2"); });
    EXPECT_EQ(file_text(path), "Result: failed while reading chip 2\n");
    const char* args[] = {"brindle", "-o", "My Game.crt", "-n", "a\"b", "/dev/ttyACM0"};
    // Arguments holding a space or a quote are wrapped in quotes, with an inner quote written as
    // \". The other arguments are joined as they are.
    EXPECT_EQ(command_line_text(6, args), "brindle -o \"My Game.crt\" -n \"a\\\"b\" /dev/ttyACM0");
}

// A software list in a folder of the collection is named, not misread as
// a DAT: it is given to -m on its own.
TEST(KnownDumps, ASoftwareListInAFolderIsSkippedWithItsWay) {
    TempDir dir;
    std::filesystem::create_directories(dir / "carts");
    // The file is named .dat but holds a software list, so only its content tells it apart.
    dir.write("carts/list.dat", list_xml(small_list()));
    Collection collection;
    Console c = capture([&] { return load_collection({dir / "carts"}, {}, collection) ? 1 : 0; });
    // The load still succeeds; the list is only skipped, with a message naming -m.
    EXPECT_EQ(c.result, 1);
    EXPECT_TRUE(collection.images.empty());
    EXPECT_EQ(c.err, "Skipped \"" + (dir / "carts") + "/list.dat\": a MAME software list: name it on its own with -m.\n");
}

// A Logiqx entry of one ROM as large as the dump (a list of whole raw
// images) matches the dump's .bin.
TEST(KnownDumps, WholeImageDatEntryMatchesTheBin) {
    TempDir dir;
    const std::vector<uint8_t> rom = seeded(0x4000, 31);
    Checksums sums = checksums_of(rom);
    // The one ROM is 16384 bytes, the whole dump's size, with the dump's CRC32 and SHA-1.
    dir.write("whole.dat", "<?xml version=\"1.0\"?>\n<datafile><header><name>raw</name></header>\n"
                           "<game name=\"Raw Game\"><description>Raw Game</description>"
                           "<rom name=\"Raw Game.bin\" size=\"16384\" crc=\"" + sums.crc32 + "\" sha1=\"" + sums.sha1 +
                           "\"/></game>\n</datafile>\n");
    Collection collection;
    Console c = capture([&] { return load_collection({dir / "whole.dat"}, {}, collection) ? 1 : 0; });
    ASSERT_EQ(c.result, 1) << c.err;
    const std::vector<ChipPlace> places = {{0, 0x8000, 0x2000}, {0, 0xA000, 0x2000}};
    // report_known's result is 1 for the dump itself. It is 0 once byte 9000, which lies inside
    // the 16384-byte ROM, is changed.
    c = capture([&] { return static_cast<int>(report_known(collection, 0, rom, places)); });
    EXPECT_EQ(c.result, 1) << c.out;
    // The match names the DAT's path and the game.
    EXPECT_TRUE(has(c.out, "Matches 1 known image:\n   " + (dir / "whole.dat") + ": Raw Game")) << c.out;
    c = capture([&] { return static_cast<int>(report_known(collection, 0, one_byte_off(rom, 9000), places)); });
    EXPECT_EQ(c.result, 0) << c.out;
}

}  // namespace
