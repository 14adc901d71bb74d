// The output file: created exclusively, whole chips only, gone when empty.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console_capture.h"
#include "output.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// One way creating the output must be refused, and the exact stderr text expected.
struct RefusedCase {
    const char* name;
    const char* output;                   // relative to the scratch folder
    void (*prepare)(const TempDir& dir);  // what is there before
    // The message is a printf format whose single %s becomes the full output path.
    const char* err;                      // %s: the output path
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NothingIsCreatedOrChanged) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    c.prepare(dir);
    std::string path = dir / c.output;
    OutputFile output;
    // A refusal returns 0 and leaves the file closed.
    Console console = capture([&] { return output.create_exclusive(path); });
    EXPECT_EQ(console.result, 0);
    char err[512];
    std::snprintf(err, sizeof err, c.err, path.c_str());
    EXPECT_EQ(console.err, err);
    EXPECT_FALSE(output.is_open());
    // Discarding an output that was never opened must not remove anything at the given path.
    output.discard_if_empty();
    // Every case writes mine.bin with 3 bytes first. It is the refused output itself in file_there
    // and a bystander in the others.
    EXPECT_EQ(testsupport::read_bytes(dir / "mine.bin").size(), 3u) << "someone's file is left alone";
    EXPECT_FALSE(fs::exists(dir / "target.bin")) << "a link is not followed";
}

INSTANTIATE_TEST_SUITE_P(
    Output, Refused,
    testing::Values(
        RefusedCase{"file_there", "mine.bin", [](const TempDir& d) { d.write("mine.bin", "abc"); },
                    "Output file \"%s\" exists.\n"},
        RefusedCase{"dangling_link", "link.bin",
                    [](const TempDir& d) {
                        d.write("mine.bin", "abc");
                        // A link whose target does not exist still counts as an existing name, and
                        // the target must not be created through it.
                        fs::create_symlink(d / "target.bin", d / "link.bin");
                    },
                    "Output file \"%s\" exists.\n"},
        RefusedCase{"folder_there", "dir", [](const TempDir& d) {
                        d.write("mine.bin", "abc");
                        // A folder of that name is refused with the same message as a file.
                        fs::create_directory(d / "dir");
                    },
                    "Output file \"%s\" exists.\n"},
        RefusedCase{"missing_folder", "none/out.bin", [](const TempDir& d) { d.write("mine.bin", "abc"); },
                    "Could not open output file for writing.\n\"%s\": No such file or directory.\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Output, ReadOnlyFolderIsRefused) {
    // Root ignores folder permissions, so the refusal cannot happen there.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    fs::create_directory(dir / "ro");
    // Mode 0555 lets the folder be read and entered but not written.
    chmod((dir / "ro").c_str(), 0555);
    OutputFile output;
    Console c = capture([&] { return output.create_exclusive(dir / "ro/out.bin"); });
    EXPECT_EQ(c.result, 0);
    // The system's error text follows the quoted path and ends with a period.
    EXPECT_EQ(c.err, "Could not open output file for writing.\n\"" + dir / "ro/out.bin" + "\": Permission denied.\n");
}

TEST(Output, EmptyFileGoesChipsStay) {
    TempDir dir;
    {
        OutputFile output;
        ASSERT_TRUE(output.create_exclusive(dir / "empty.bin"));
        // Creating the file takes the name at once, before any chip is written.
        EXPECT_TRUE(fs::exists(dir / "empty.bin")) << "the name is taken at once";
    }
    // Leaving the scope destroys the output, and a file with no chips is removed.
    EXPECT_FALSE(fs::exists(dir / "empty.bin"));

    OutputFile output;
    ASSERT_TRUE(output.create_exclusive(dir / "full.bin"));
    std::string chip(8192, 'c');
    ASSERT_TRUE(output.append_chip(chip.data(), chip.size()));
    // A file holding a whole chip survives discard_if_empty at its full 8192 bytes.
    output.discard_if_empty();
    EXPECT_EQ(testsupport::read_bytes(dir / "full.bin").size(), 8192u);
}

// A file size limit makes the second chip's write fail part way, as a full
// disk does.
TEST(Output, WriteFailureInAChipCutsBackToTheLastWholeChip) {
    TempDir dir;
    OutputFile output;
    ASSERT_TRUE(output.create_exclusive(dir / "out.bin"));
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // 8192 + 3000 = 11192 bytes. The first chip fits, and the second stops 3000 bytes in.
    limited.rlim_cur = 8192 + 3000;
    // Going over the size limit sends SIGXFSZ, which ends the process by default. Ignoring it
    // makes the write fail with "File too large" instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string first(8192, '1'), second(8192, '2');
    bool first_ok = output.append_chip(first.data(), first.size());
    bool second_ok = output.append_chip(second.data(), second.size());
    // The limit and the handler are put back before any check, so the later append and other tests
    // run unlimited.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(first_ok);
    EXPECT_FALSE(second_ok);
    // Only whole chips are counted, so the partly written second one does not count.
    EXPECT_EQ(output.chips(), 1u);
    Console c = capture([&] {
        output.print_append_failure();
        return 0;
    });
    EXPECT_EQ(c.err, "Could not write to output file.\n\"" + dir / "out.bin" + "\": File too large.\n");
    std::vector<uint8_t> file = testsupport::read_bytes(dir / "out.bin");
    // The 3000 bytes of the failed chip are cut off, leaving only the first chip.
    EXPECT_EQ(std::string(file.begin(), file.end()), first);

    std::string third(8192, '3');
    // With the limit lifted, the next chip lands at 8192, right after the last whole chip.
    EXPECT_TRUE(output.append_chip(third.data(), third.size())) << "the next chip goes after the whole one";
    file = testsupport::read_bytes(dir / "out.bin");
    EXPECT_EQ(std::string(file.begin(), file.end()), first + third);
}

}  // namespace
