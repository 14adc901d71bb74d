// The collection (-m) against files made to mislead or exhaust it: a file
// rewritten with its old time, checksums that are none, archives with long
// or repeated member names or too much to unpack, names that would forge a
// line of the report, a cache that cannot be written, and files whose
// elements or packets would take many times their size in memory.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "collection_fixture.h"
#include "dat_file.h"
#include "peak_memory.h"
#include "temp_dir.h"
#include "zip_members.h"

namespace {

using namespace collection_fixture;
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(CollectionIndex, AFileRewrittenWithItsOldSizeAndTimeIsReadAgain) {
    TempDir dir, cache;
    const std::string index = cache / "collection.index";
    const std::string file = dir.write("game.crt", crt_of(magic_desk(2, 1), "GAME"));
    ASSERT_EQ(scan({file}, index).collection.files_read, 1u);
    const auto time = fs::last_write_time(file);
    dir.write("game.crt", crt_of(magic_desk(2, 2), "GAME"));  // the same size
    fs::last_write_time(file, time);
    Scan again = scan({file}, index);
    EXPECT_EQ(again.collection.files_read, 1u);
    EXPECT_EQ(report(again.collection, magic_desk(2, 2)).result, 1);
    EXPECT_EQ(report(again.collection, magic_desk(2, 1)).result, 0);
    EXPECT_EQ(scan({file}, index).collection.files_read, 0u);  // unchanged since: from the index

    // An index an earlier version wrote is replaced without a word.
    cache.write("collection.index", "brindle collection index 1\nE\n");
    Scan older = scan({file}, index);
    EXPECT_EQ(older.console.err, "");
    EXPECT_EQ(older.collection.files_read, 1u);
}

TEST(CollectionIndex, ChecksumsThatAreNoneNeverReachTheIndex) {
    TempDir dir, cache;
    const std::string index = cache / "collection.index";
    const std::string dat = dir.write(
        "list.dat",
        "<?xml version=\"1.0\"?>\n<datafile>\n"
        "\t<game name=\"Tab\"><rom name=\"a.bin\" size=\"8192\" crc=\"0123&#9;567\"/></game>\n"
        "\t<game name=\"Line feed\"><rom name=\"a.bin\" size=\"8192\" crc=\"01234567\" sha1=\"0123456789&#10;123456789"
        "0123456789012345678\"/></game>\n"
        "\t<game name=\"Good\"><rom name=\"a.bin\" size=\"8192\" crc=\"89ABCDEF\"/></game>\n"
        "</datafile>\n");
    Scan first = scan({dat}, index);
    EXPECT_EQ(first.collection.images.size(), 1u);
    EXPECT_TRUE(has(first.console.err, "Skipped \"" + dat + ": Tab\": its ROM \"a.bin\" has a crc that is no checksum "
                                       "(8 hex digits).\n")) << first.console.err;
    EXPECT_TRUE(has(first.console.err, "Skipped \"" + dat + ": Line feed\": its ROM \"a.bin\" has a sha1 that is no "
                                       "checksum (40 hex digits).\n")) << first.console.err;
    Scan second = scan({dat}, index);
    EXPECT_FALSE(has(second.console.err, "damaged")) << second.console.err;
    EXPECT_EQ(second.collection.files_read, 0u);
    EXPECT_EQ(second.collection.images.size(), 1u);
}

TEST(CollectionArchive, LongAndRepeatedMemberNamesAreToldApart) {
    TempDir dir, cache;
    const std::string index = cache / "collection.index";
    Dump first = magic_desk(2, 1), second = magic_desk(2, 2);
    const std::string long_name = std::string(1500, 'n') + ".crt";
    write_zip(dir / "set.zip", {{"Game.crt", crt_of(first, "FIRST")},
                                {"Game.crt", crt_of(second, "SECOND")},
                                {long_name, crt_of(magic_desk(2, 3), "LONG")}});
    for (int run = 0; run < 2; ++run) {  // read, then from the index
        Scan s = scan({dir / "set.zip"}, index);
        EXPECT_EQ(s.collection.files_read, run == 0 ? 1u : 0u);
        ASSERT_EQ(s.collection.images.size(), 3u) << s.console.err;
        Console r = report(s.collection, second);
        EXPECT_TRUE(has(r.out, "Matches 1 known image:\n   " + dir / "set.zip" + ":Game.crt (copy 2) (type 19")) << r.out;
        Console l = report(s.collection, magic_desk(2, 3));
        EXPECT_TRUE(has(l.out, "set.zip:" + long_name + " (type 19")) << l.out.substr(0, 200);
        // The nearest image's bytes come from the member it names.
        Dump near = second;
        near.chips[10] ^= 0x40;
        Console n = report(s.collection, near);
        EXPECT_TRUE(has(n.out, ":Game.crt (copy 2) (type 19 (Magic Desk, Domark, HES Australia), \"SECOND\"): 1 of 2 "
                               "chips equal; bank 0 at $8000 differs in 1 byte\n")) << n.out;
    }
}

TEST(CollectionArchive, WhatOneArchiveUnpacksIsBounded) {
    TempDir dir;
    write_zip(dir / "a.zip", {{"1.crt", std::string(3000, 'a')}, {"2.crt", std::string(3000, 'b')},
                              {"3.crt", std::string(3000, 'c')}});
    const std::string archive = text_of(testsupport::read_bytes(dir / "a.zip"));
    const struct {
        brindle::ZipLimits limits;
        size_t taken;
        std::string reason;  // empty: read whole
    } cases[] = {
        {{4000, 9000, 3}, 3, ""},
        {{2999, 9000, 3}, 0, "member \"1.crt\" is larger than any cartridge image"},
        {{4000, 8999, 3}, 2, "it holds more images than brindle reads of one archive (3 members, 0 MiB unpacked)"},
        {{4000, 9000, 2}, 2, "it holds more images than brindle reads of one archive (2 members, 0 MiB unpacked)"},
    };
    for (const auto& c : cases) {
        size_t taken = 0;
        std::string reason;
        bool whole = brindle::read_zip_members(
            archive, c.limits, [](const std::string&, uint64_t) { return true; },
            [&](const std::string&, std::vector<uint8_t>&) { ++taken; }, reason);
        EXPECT_EQ(whole, c.reason.empty()) << reason;
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
    }
}

TEST(CollectionReport, TheNearestImagesFilesAreReadOnceEach) {
    TempDir dir;
    Dump dump = magic_desk(4, 1);
    for (int n = 0; n < 2; ++n) {
        Dump near = dump;
        for (int chip = 1; chip < 4; ++chip) near.chips[chip * brindle::CHIP_SIZE + 7 + n] ^= 1;
        write_zip(dir / ("near " + std::to_string(n) + ".zip"), {{"Near.crt", crt_of(near, "NEAR")}});
    }
    Scan s = scan({dir.path()});
    Console r = report(s.collection, dump);
    EXPECT_TRUE(has(r.out, "1 of 4 chips equal; bank 1 at $8000 differs in 1 byte, bank 2 at $8000 differs in 1 byte, "
                           "bank 3 at $8000 differs in 1 byte\n")) << r.out;
    EXPECT_EQ(s.collection.files_reread, 2u);  // two images, three chips each
}

TEST(CollectionReport, NamesAreShownWithTheirControlCharactersEscaped) {
    TempDir dir;
    Dump dump = magic_desk(2, 1);
    // A file, a member and a .crt header name each trying to start a line.
    const std::string forged = "x\nMatches 1 known image:\n   ok.crt";
    std::string crt = crt_of(dump, "");
    crt.replace(0x20, 7, "A\rB\x1b[2K");  // the header's name, as no tool of ours would write it
    dir.write(forged + ".crt", crt);
    write_zip(dir / "set.zip", {{"m\n\x07.crt", crt_of(dump, "M")}});
    Scan s = scan({dir.path()});
    Console r = report(s.collection, dump);
    EXPECT_TRUE(has(r.out, "Matches 2 known images:\n")) << r.out;
    EXPECT_TRUE(has(r.out, "/x\\nMatches 1 known image:\\n   ok.crt.crt (type 19 (Magic Desk, Domark, HES Australia), "
                           "\"A\\rB\\x1B[2K\")\n")) << r.out;
    EXPECT_TRUE(has(r.out, "set.zip:m\\n\\x07.crt (type 19")) << r.out;
    for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);

    dir.write("bad\x1b]0;title\x07.bin", "odd");
    Scan bad = scan({dir.path()});
    EXPECT_TRUE(has(bad.console.err, "bad\\x1B]0;title\\x07.bin\": not a ROM image")) << bad.console.err;
}

// The index's folder cannot be made: the message gives the system's reason.
// Run as another user where the test runs as root, whom permissions do not
// stop.
TEST(CollectionIndex, AnUnwritableCacheIsSaidToBeSo) {
    TempDir dir;
    const std::string file = dir.write("game.crt", crt_of(magic_desk(1, 1), "G"));
    fs::create_directories(dir / "cache");
    fs::permissions(dir / "cache", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        else if (geteuid() != 0) chmod((dir / "cache").c_str(), 0555);
        dup2(out[1], STDERR_FILENO);
        std::freopen("/dev/null", "w", stdout);
        Collection c;
        brindle::load_collection({file}, {false, dir / "cache/brindle/collection.index", {}}, c);
        _exit(c.images.size() == 1 ? 0 : 1);
    }
    close(out[1]);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(err, "The collection's index was not saved: its folder \"" + dir / "cache/brindle" +
                       "\" could not be made: Permission denied.\n");
}

TEST(CollectionMemory, BoundedByWhatIsKeptNotByTheFilesSize) {
    TempDir dir;
    // A DAT of two million empty elements (8 MB) around one real entry, and
    // an entry of 2 MiB of them.
    Dump d = magic_desk(1, 1);
    const std::string dat = dir / "empty.dat";
    capture([&] { return brindle::add_to_dat(dat, "Real", d.type, d.chips, d.places) ? 1 : 0; });
    std::string text = text_of(testsupport::read_bytes(dat));
    std::string empties;
    for (int i = 0; i < 2000000; ++i) empties += "<a/>";
    text.insert(text.rfind("</datafile>"), empties + "<game name=\"Huge\">" + empties.substr(0, 2u << 20) + "</game>\n");
    dir.write("empty.dat", text);
    // A .crt of 4 MiB in packets of one byte each.
    std::string crt = crt_of(d, "TINY").substr(0, 0x40);
    const std::string packet("CHIP\0\0\0\x11\0\0\0\0\x80\0\0\x01\xEA", 17);
    while (crt.size() + packet.size() <= brindle::MAX_IMAGE_SIZE) crt += packet;
    dir.write("tiny.crt", crt);

    const struct {
        const char* file;
        size_t images;
        std::string reason;
    } cases[] = {
        {"empty.dat", 1, "empty.dat: Huge\": an entry of more than 1 MiB, larger than any cartridge's.\n"},
        {"tiny.crt", 0, "tiny.crt\": more than 2048 chip packets, more than any cartridge has.\n"},
    };
    for (const auto& c : cases) {
        Scan s = scan({dir / c.file});
        EXPECT_EQ(s.collection.images.size(), c.images) << c.file;
        EXPECT_TRUE(has(s.console.err, c.reason)) << s.console.err;
        long long grown = testsupport::peak_growth([&] {
            Collection collection;
            brindle::load_collection({dir / c.file}, {false, "", {}}, collection);
        });
        // The file's text read whole, and a little: not the 30 bytes and more
        // that a parsed element or a packet takes for each 4 or 17 of them.
        if (grown < 0) GTEST_SKIP() << "the peak memory cannot be told here";
        EXPECT_LT(grown, 32ll << 20) << c.file << ": " << (grown >> 20) << " MiB";
        std::printf("%s (%zu bytes): the resident memory grew by %lld MiB at its peak\n", c.file,
                    static_cast<size_t>(fs::file_size(dir / c.file)), grown >> 20);
    }
}

}  // namespace
