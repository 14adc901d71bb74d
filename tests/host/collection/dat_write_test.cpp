// -d against what users and other runs do to a DAT: two runs writing it at
// once, names that XML may not hold as they are, links, permissions, a
// comment after the <datafile>, declared encodings, and dumps that must stay
// out of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "collection_fixture.h"
#include "dat_file.h"
#include "platform.h"
#include "process.h"
#include "standin.h"
#include "temp_dir.h"

namespace {

using namespace collection_fixture;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Runs add_to_dat under capture so a test can check its outcome, 1 for true and 0 for false in
// result, along with the messages it printed in out and err.
Console add(const std::string& dat, const std::string& name, const Dump& d) {
    return capture([&] { return brindle::add_to_dat(dat, name, d.type, d.chips, d.places) ? 1 : 0; });
}

std::string file_text(const std::string& path) { return text_of(testsupport::read_bytes(path)); }

// A DAT that does not parse fails the calling test with the reader's reason. Whatever games were
// read are still returned, so the size checks after it fail as well.
std::vector<brindle::DatGame> games_of(const std::string& path) {
    std::vector<brindle::DatGame> games;
    std::string reason;
    EXPECT_TRUE(brindle::read_dat(file_text(path), games, reason)) << reason;
    return games;
}

// libxml2's checker on the file: empty when it reads it as well-formed XML
// in the encoding it declares, else what it said.
std::string xmllint(const std::string& path) {
    testsupport::RunResult r = testsupport::run_program({"/usr/bin/xmllint", "--noout", path});
    // The status and xmllint's stderr go into the text, so a failed comparison with "" shows what
    // xmllint objected to.
    return r.status == 0 ? "" : "xmllint status " + std::to_string(r.status) + ": " + r.err;
}

// Two forked processes each add EACH entries to one DAT at the same time. If either run's write
// lost the other's, fewer than 40 entries or fewer than 40 names would be read back.
TEST(DatWrite, TwoRunsAtOnceKeepEveryEntry) {
    TempDir dir;
    const std::string dat = dir / "shared.dat";
    constexpr int EACH = 20;
    std::vector<pid_t> runs;
    for (char run : {'A', 'B'}) {
        // Separate processes, not threads: the two runs share nothing but the file system and must
        // keep out of each other through it.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child's messages go to /dev/null so they do not mix into the test's output.
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            bool ok = true;
            for (int i = 0; i < EACH; ++i) {
                Dump d = magic_desk(1, static_cast<uint32_t>(i));
                // Names are the run's letter and the index, "A0" to "A19" and "B0" to "B19". All
                // 40 differ, so an entry written in place of another shows as a missing name.
                ok &= brindle::add_to_dat(dat, std::string(1, run) + std::to_string(i), d.type, d.chips, d.places);
            }
            // _exit ends the child without running atexit handlers or flushing stdio buffers
            // copied from the parent. Its status carries whether every add succeeded.
            _exit(ok ? 0 : 1);
        }
        runs.push_back(pid);
    }
    // Both runs are waited for before the file is read, so it holds everything they wrote.
    for (pid_t pid : runs) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed to add its entries";
    }
    std::vector<brindle::DatGame> games = games_of(dat);
    EXPECT_EQ(games.size(), 2u * EACH);
    std::set<std::string> names;
    for (const auto& g : games) names.insert(g.name);
    EXPECT_EQ(names.size(), 2u * EACH);
    EXPECT_EQ(xmllint(dat), "");
}

// While another holds the lock, a run says it waits, and adds its entry
// once the lock is let go.
TEST(DatWrite, ARunWaitsWhileAnotherHoldsTheLock) {
    TempDir dir;
    const std::string dat = dir / "shared.dat";
    std::unique_ptr<brindle::FileLock> held;
    // The test takes the lock first, on the DAT's path with ".lock" appended, so the child has to
    // wait for it.
    ASSERT_EQ(brindle::try_lock_file(dat + ".lock", held), brindle::LockResult::locked);
    // The child's stdout goes through this pipe, so the parent can read the waiting message while
    // the child is still blocked.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        held.reset();  // the child's copy of the handle; the parent's still holds the lock
        // Output buffered before the fork is flushed to the old stdout, so none of it lands in the
        // pipe ahead of the message checked below.
        std::fflush(stdout);
        dup2(out[1], STDOUT_FILENO);
        Dump d = magic_desk(1, 1);
        _exit(brindle::add_to_dat(dat, "Waited", d.type, d.chips, d.places) ? 0 : 1);
    }
    // With the parent's write end closed, reads reach end of file once the child exits; left open,
    // the drain after waitpid would block for ever.
    close(out[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    // Only the first line has been read at this point, while the lock is still held, so this is
    // what a blocked run prints.
    EXPECT_EQ(said, "Waiting for another run of brindle to finish writing \"" + dat + "\"...\n");
    EXPECT_FALSE(fs::exists(dat));  // nothing written while the lock is held
    // Letting go of the lock lets the child write its entry and exit.
    held.reset();
    int status = 0;
    waitpid(pid, &status, 0);
    // The rest of the child's output, read up to end of file, must say the entry was added.
    for (ssize_t n; (n = read(out[0], &c, 1)) == 1;) said += c;
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(has(said, "Added \"Waited\" to the DAT file")) << said;
    ASSERT_EQ(games_of(dat).size(), 1u);
}

TEST(DatWrite, NamesReachTheXmlOnlyAsCharactersItAllows) {
    TempDir dir;
    const std::string dat = dir / "names.dat";
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    // Each name as given and as brindle stores and prints it. Control characters and bytes that
    // are not valid UTF-8 for an allowed character come out as U+FFFD. The cut-short "\xE2\x82"
    // gives two replacements, while the overlong "\xC0\xAF" and the surrogate give one each. "&"
    // and "<" are kept and must come back through the XML unchanged.
    const struct {
        std::string given, stored;
    } cases[] = {
        {"tab\tand line\nfeed", "tab" + R + "and line" + R + "feed"},
        {"escape \x1b[31mred\r", "escape " + R + "[31mred" + R},
        {"DEL \x7f and C1 \xC2\x85", "DEL " + R + " and C1 " + R},
        {"Latin-1 caf\xE9!", "Latin-1 caf" + R + "!"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80", "overlong " + R + ", surrogate " + R},
        {"non-character \xEF\xBF\xBE", "non-character " + R},
        {"cut short \xE2\x82", "cut short " + R + R},
        {"kept: \xC3\x9C" "ber \xE6\x97\xA5\xE6\x9C\xAC & <Co>", "kept: \xC3\x9C" "ber \xE6\x97\xA5\xE6\x9C\xAC & <Co>"},
    };
    // All cases go into the same DAT in order, so the games read back line up with the cases by
    // index.
    for (const auto& c : cases) {
        Console r = add(dat, c.given, magic_desk(1, 1));
        EXPECT_EQ(r.result, 1) << r.err;
        // The message shows the stored name, not the given one.
        EXPECT_EQ(r.out, "Added \"" + c.stored + "\" to the DAT file \"" + dat + "\".\n");
    }
    const std::string text = file_text(dat);
    // With tabs and newlines in names replaced, the only bytes below 0x20 left are the file's own
    // newlines and tabs. A failing byte's value is printed.
    for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << int(c);
    EXPECT_EQ(xmllint(dat), "");
    std::vector<brindle::DatGame> games = games_of(dat);
    ASSERT_EQ(games.size(), std::size(cases));
    for (size_t i = 0; i < games.size(); ++i) EXPECT_EQ(games[i].name, cases[i].stored);
}

TEST(DatWrite, ALinkIsFollowedThePermissionsKeptAReadOnlyDatRefused) {
    TempDir dir;
    // The DAT sits in a subdirectory, and the link beside it points there by a relative path,
    // which resolves from the link's own directory.
    const std::string real = dir / "lists/real.dat", link = dir / "mine.dat";
    fs::create_directories(dir / "lists");
    ASSERT_EQ(add(real, "First", magic_desk(1, 1)).result, 1);
    // Mode 0640 is set so that the check after the second write shows the file kept it.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("lists/real.dat", link);

    Console r = add(link, "Second", magic_desk(1, 2));
    EXPECT_EQ(r.result, 1) << r.err;
    // The message names the DAT as given, which is the link.
    EXPECT_EQ(r.out, "Added \"Second\" to the DAT file \"" + link + "\".\n");
    // The write must go through the link, not replace it with a file of its own.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(games_of(real).size(), 2u);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Mode 0444 makes the target read-only for everyone.
    fs::permissions(real, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = file_text(real);
    Console refused = add(link, "Third", magic_desk(1, 3));
    EXPECT_EQ(refused.result, 0);
    // The refusal names the link's target as fs::canonical resolves it, not the link.
    EXPECT_EQ(refused.err, "The DAT file \"" + fs::canonical(real).string() + "\" is read-only; the dump is not added to it.\n");
    // A refused add leaves the file byte for byte as it was.
    EXPECT_EQ(file_text(real), before);
}

TEST(DatWrite, TheEntryGoesIntoTheDatafileNeverIntoAComment) {
    TempDir dir;
    // The comment after the root element holds the text "</datafile>", so a search for the last
    // such text would land inside the comment.
    const std::string tail = "<!-- merged from an older list, whose end was </datafile> -->\n";
    const std::string dat = dir.write("old.dat",
                                      "<?xml version=\"1.0\"?>\n<datafile>\n"
                                      "\t<game name=\"Old\"><rom name=\"a.bin\" size=\"8192\" crc=\"01234567\"/></game>\n"
                                      "</datafile>\n" + tail);
    EXPECT_EQ(add(dat, "New", magic_desk(1, 1)).result, 1);
    std::vector<brindle::DatGame> games = games_of(dat);
    ASSERT_EQ(games.size(), 2u);
    // New comes after Old, inside the root element.
    EXPECT_EQ(games[1].name, "New");
    const std::string text = file_text(dat);
    // The trailing comment is still the last thing in the file, unchanged.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(xmllint(dat), "");
}

TEST(DatWrite, WrittenInTheDeclaredEncodingOrRefused) {
    TempDir dir;
    const std::string name = "\xC3\x9C" "ber";  // "Über"
    const struct {
        const char* encoding;  // as declared; empty: no declaration of one
        const char* written;   // how the name is in the file; null: refused
    } cases[] = {
        {"", "\xC3\x9C" "ber"},
        {"utf-8", "\xC3\x9C" "ber"},
        {"ISO-8859-1", "&#xDC;ber"},
        {"windows-1252", "&#xDC;ber"},
        {"UTF-16", nullptr},
        {"Shift_JIS", nullptr},
    };
    for (const auto& c : cases) {
        const std::string declaration =
            std::string("<?xml version=\"1.0\"") + (*c.encoding ? std::string(" encoding=\"") + c.encoding + "\"" : "") + "?>\n";
        // A byte of the declared encoding that is no UTF-8 (é in Latin-1) stays as it was.
        const std::string body = std::string("<datafile>\n\t<!-- caf") + (c.encoding[0] == 'I' || c.encoding[0] == 'w' ? "\xE9" : "e") +
                                 " -->\n</datafile>\n";
        // The encoding is part of the file name, so every case has a file of its own; the
        // undeclared case writes "list-.dat".
        const std::string dat = dir.write(std::string("list-") + c.encoding + ".dat", declaration + body);
        Console r = add(dat, name, magic_desk(1, 1));
        // A refused encoding must give this message and leave the file as it was.
        if (!c.written) {
            EXPECT_EQ(r.result, 0) << c.encoding;
            EXPECT_EQ(r.err, "\"" + dat + "\" is declared in the encoding \"" + c.encoding +
                                 "\", which brindle does not write; the dump is not added to it.\n");
            EXPECT_EQ(file_text(dat), declaration + body);
            continue;
        }
        EXPECT_EQ(r.result, 1) << c.encoding << r.err;
        const std::string text = file_text(dat);
        // Ü is written as UTF-8 bytes when UTF-8 or nothing is declared. In the two single-byte
        // encodings it is written as the character reference &#xDC;.
        EXPECT_TRUE(has(text, std::string("<game name=\"") + c.written + "\">")) << text;
        // The declaration and the body's first 16 bytes must stay as written: 10 for "<datafile>",
        // one each for the newline and tab, and 4 for "<!--".
        EXPECT_EQ(text.substr(0, declaration.size() + 16), (declaration + body).substr(0, declaration.size() + 16));
        EXPECT_EQ(xmllint(dat), "") << c.encoding;
    }
}

// brindle itself: a dump that differs from the image -c names goes in no
// DAT, and the run says so.
TEST(DatWrite, ADumpOtherThanTheComparedImageIsLeftOut) {
    TempDir dir;
    dir.write("def.lua", TWO_BANKS);
    std::string served;
    // same.bin is what the board serves, chip 0's contents followed by chip 1's, so it equals the
    // dump.
    for (int i = 0; i < 2; ++i) served += text_of(standin::chip_contents(i));
    dir.write("same.bin", served);
    // Flipping one bit of byte 100 makes other.bin differ from the dump in that byte alone.
    served[100] ^= 1;
    dir.write("other.bin", served);
    // Each run reads the board into output, names the game "Game", adds to mine.dat with -d and
    // compares with known through -c, all in the temp directory.
    auto run = [&](const std::string& output, const std::string& known) {
        standin::Pty board{standin::Config{}};
        return testsupport::run_program({BRINDLE_EXE, "-f", "def.lua", "-o", output, "-n", "Game", "-d", "mine.dat",
                                         "-c", known, board.path()},
                                        dir.path());
    };
    testsupport::RunResult differs = run("a.bin", "other.bin");
    // A dump that differs makes brindle exit with status 1 and create no mine.dat at all.
    EXPECT_EQ(differs.status, 1) << differs.out << differs.err;
    EXPECT_TRUE(has(differs.err, "The dump is left out of the DAT file \"mine.dat\": it differs from \"other.bin\".\n"))
        << differs.err;
    EXPECT_FALSE(fs::exists(dir / "mine.dat"));

    testsupport::RunResult same = run("b.bin", "same.bin");
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    // With the equal image the run succeeds and the dump is added.
    EXPECT_TRUE(has(same.out, "Added \"Game\" to the DAT file \"mine.dat\".\n")) << same.out;
}

}  // namespace
