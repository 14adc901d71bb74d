// brindle.exe under Wine against the virtual board: COM ports mapped to the
// board's pseudo-terminal, the port calls as Wine's serial driver answers
// them, and the firmware update with a stand-in avrdude.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <zip.h>

#include "crt.h"
#include "crt_image.h"
#include "firmware_image.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "cart_file.h"
#include "virtual_board.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The folder that holds the Windows build's host program and its Win32 test programs.
const std::string WIN = BRINDLE_WIN_DIR;  // the x86_64 build

// The whole file as bytes; a missing or unreadable file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// brindle-vboard serving an image, reachable from Wine as a COM port.
class MappedBoard : public testsupport::VirtualBoard {
public:
    // Links comN in the Wine prefix's dosdevices to the board's pseudo-terminal, first removing
    // any link left from an earlier run, so COMN names this board inside Wine; the link is removed
    // with the object.
    MappedBoard(const TempDir& dir, int com, const std::vector<std::string>& args)
        : VirtualBoard(dir, args),
          com_link_(std::string(WINE_PREFIX) + "/dosdevices/com" + std::to_string(com)) {
        fs::remove(com_link_);
        fs::create_symlink(link(), com_link_);
    }
    ~MappedBoard() { fs::remove(com_link_); }

private:
    std::string com_link_;
};

// Runs a program under Wine through env, in dir, with the test prefix, Wine's debug output turned
// off and 64-bit Wine.
RunResult wine(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=-all", "WINEARCH=win64", WINE});
    return testsupport::run_program(args, dir.path());
}

// What a user reads: line ends as Linux writes them, times blanked.
std::string as_read(std::string out) {
    // Windows output ends its lines with CRLF; after this replacement and the blanked time, it
    // compares directly with Linux output.
    out = std::regex_replace(out, std::regex("\r\n"), "\n");
    return std::regex_replace(out, std::regex("succeeded in [0-9]+\\.[0-9]{3} seconds"), "succeeded in T seconds");
}

struct DumpCase {
    const char* name;
    // The cartridge type of the synthetic image; size_kb is its size.
    uint16_t type;
    unsigned size_kb;
    const char* definition;
    std::vector<std::string> options;
    // The COM number this case's board is linked as; each case uses a different one.
    int com;
};

// Lets gtest print a case by its name.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class WineDump : public testing::TestWithParam<DumpCase> {};

TEST_P(WineDump, SameBytesAndLinesAsOnLinux) {
    const DumpCase& c = GetParam();
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(c.type, c.size_kb, 5);
    MappedBoard board(dir, c.com, {"--cart", testsupport::write_cart(dir, image)});
    ASSERT_TRUE(board.ready());
    fs::copy_file(fs::path(BRINDLE_DEFINITIONS) / c.definition, dir / c.definition);

    std::vector<std::string> args{WIN + "/host/brindle.exe", "-f", c.definition, "-o", "windows.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("COM" + std::to_string(c.com));
    RunResult windows = wine(dir, args);
    EXPECT_EQ(windows.status, 0) << windows.out << windows.err;
    // The Windows dump must equal the image the board serves.
    EXPECT_TRUE(testsupport::read_bytes(dir / "windows.bin") == vboard::image_bytes(image));

    std::vector<std::string> linux_args{BRINDLE_EXE, "-f", c.definition, "-o", "linux.bin"};
    linux_args.insert(linux_args.end(), c.options.begin(), c.options.end());
    linux_args.push_back(board.link());
    // The Linux build reads the same board through its own link, for the comparison of output
    // lines.
    RunResult native = testsupport::run_program(linux_args, dir.path());
    ASSERT_EQ(native.status, 0) << native.out;
    std::string w = as_read(windows.out), l = as_read(native.out);
    // The last line names the output file, which differs between the runs.
    size_t name = w.rfind("\"windows.bin\"");
    // 13 is the length of "\"windows.bin\"", quotes included.
    if (name != std::string::npos) w.replace(name, 13, "\"linux.bin\"");
    // Only the output from the first "Reading GAME" onward is compared.
    EXPECT_EQ(w.substr(w.find("Reading GAME")), l.substr(l.find("Reading GAME")));
}

INSTANTIATE_TEST_SUITE_P(Bundled, WineDump,
                         testing::Values(DumpCase{"normal_16k", 0, 16, "standard.lua", {}, 5},
                                         DumpCase{"ocean_128k", 5, 128, "ocean_type_b.lua", {"-s", "128"}, 6}),
                         [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

TEST(WinePort, Com12OpensOnlyThroughTheDevicePrefix) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(0, 8, 3);
    MappedBoard board(dir, 12, {"--cart", testsupport::write_cart(dir, image)});
    ASSERT_TRUE(board.ready());
    // The probe shows that for COM12 the plain name is refused and the prefixed name opens.
    EXPECT_EQ(wine(dir, {WIN + "/tests/win/win_probe.exe", "open", "COM12"}).out, "refused\r\n");
    EXPECT_EQ(wine(dir, {WIN + "/tests/win/win_probe.exe", "open", "\\\\.\\COM12"}).out, "opened\r\n");
    fs::copy_file(fs::path(BRINDLE_DEFINITIONS) / "standard.lua", dir / "standard.lua");
    // Given only the plain name, brindle.exe still dumps the whole image to output.bin, so it
    // reaches the port through the prefix.
    RunResult r = wine(dir, {WIN + "/host/brindle.exe", "COM12"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testsupport::read_bytes(dir / "output.bin") == vboard::image_bytes(image));
}

TEST(WinePort, NamesThatAreNoDeviceDoNotOpen) {
    TempDir dir;
    // Three names that are no port here, plain and prefixed.
    for (const char* name : {"abc", "COM99", "\\\\.\\COM98"}) {
        RunResult r = wine(dir, {WIN + "/host/brindle.exe", name});
        EXPECT_EQ(r.status, 1);
        // The system's reason (Wine's words) between the message and the list.
        const std::string quoted = std::regex_replace(name, std::regex("\\\\"), "\\\\");
        // Exactly three lines: the open failure, one line of system text, and the report that no
        // board was found.
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex("Unable to open port " + quoted + "\\.\r\n[^\r\n]+\\.\r\nNo Brindle board found\\.\r\n")))
            << r.err;
    }
}

TEST(WinePort, ConfigurationReadsBack) {
    TempDir dir;
    // A board with no cartridge is enough, because only the port setup is probed.
    MappedBoard board(dir, 7, {"--no-cart"});
    ASSERT_TRUE(board.ready());
    RunResult r = wine(dir, {WIN + "/tests/win/win_probe.exe", "config", "COM7"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch before, after;
    std::string out = r.out;
    // The capture after xon= covers xon, xoff, eof, evt and err, up to the line's CR.
    ASSERT_TRUE(std::regex_search(out, before, std::regex("before baud=(\\d+) (.*) xon=(.*)\r")));
    ASSERT_TRUE(std::regex_search(out, after, std::regex("after baud=(\\d+) (.*) xon=(.*)\r")));
    // After configuring the port: 921600 baud, 8 data bits, no parity, one stop bit, DTR and RTS
    // on, binary mode, and no XON/XOFF flow control.
    EXPECT_EQ(after[1], "921600");
    EXPECT_EQ(after[2], "bits=8 parity=0 stop=0 dtr=1 rts=1 binary=1 outx=0 inx=0");
    EXPECT_EQ(after[3], before[3]) << "the driver's own characters stay";
}

class WineUpdate : public testing::Test {
protected:
    // Puts avrdude.exe, an empty avrdude.conf and an empty libusb0.dll in the working folder;
    // removing libusb0.dll is how one test makes a component missing.
    void SetUp() override {
        fs::copy_file(WIN + "/tests/win/avrdude.exe", dir / "avrdude.exe");
        dir.write("avrdude.conf", "");
        dir.write("libusb0.dll", "");
    }
    TempDir dir;
};

// Splits on '\n' and drops any text after the last newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
    return out;
}

TEST_F(WineUpdate, StandInAvrdudeGetsEveryArgumentWhole) {
    MappedBoard board(dir, 9, {"--no-cart"});
    ASSERT_TRUE(board.ready());
    // A port name with spaces, quotes and a trailing backslash checks that command-line quoting
    // keeps the argument to -P whole.
    const std::string boot = "COM 7 \"boot\" \\";
    RunResult r = wine(dir, {WIN + "/host/brindle.exe", "-u", boot, "COM9"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Update started.\r\nFirmware update succeeded.\r\n"), std::string::npos) << r.out;
    // The arguments avrdude received, one per line in args.txt, must be exactly these, with the
    // port name untouched.
    EXPECT_EQ(lines(slurp(dir / "args.txt")),
              (std::vector<std::string>{"-Cavrdude.conf", "-v", "-pm32u4", "-cavr109", "-P" + boot, "-b57600", "-D",
                                        "-Uflash:w:brindle32u4.hex:i"}));
    EXPECT_EQ(slurp(dir / "seen.hex"), std::string(brindle::firmware_image, brindle::firmware_image_size))
        << "the firmware file was there, whole, while avrdude ran";
    // The firmware file written for avrdude is removed afterward.
    EXPECT_FALSE(fs::exists(dir / "brindle32u4.hex"));
}

TEST_F(WineUpdate, FailingAvrdudeFailsTheUpdate) {
    MappedBoard board(dir, 10, {"--no-cart"});
    ASSERT_TRUE(board.ready());
    // exit-status.txt holding 1 is expected to make avrdude exit with 1 and so fail the update.
    dir.write("exit-status.txt", "1");
    RunResult r = wine(dir, {WIN + "/host/brindle.exe", "-u", "COM11", "COM10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Firmware update failed.\r\n"), std::string::npos) << r.out;
    // The firmware file is removed on failure too.
    EXPECT_FALSE(fs::exists(dir / "brindle32u4.hex"));
}

TEST_F(WineUpdate, MissingLibraryStopsBeforeAnythingIsSent) {
    MappedBoard board(dir, 13, {"--no-cart"});
    ASSERT_TRUE(board.ready());
    fs::remove(dir / "libusb0.dll");
    RunResult r = wine(dir, {WIN + "/host/brindle.exe", "-u", "COM11", "COM13"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Some update components are missing.\r\n"), std::string::npos) << r.out;
    // No args.txt is expected, so avrdude was not run.
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
    // The board is still in its monitor: a dump on Linux works.
    fs::copy_file(fs::path(BRINDLE_DEFINITIONS) / "standard.lua", dir / "standard.lua");
    RunResult again = testsupport::run_program({BRINDLE_EXE, board.link()}, dir.path());
    EXPECT_NE(again.out.find("GAME: H, EXROM: H."), std::string::npos) << again.out;
}

// -m and -d in the Windows build: the collection read through minizip and
// tinyxml2 as built from Debian's sources for mingw, the index kept in the
// user's local application data, the DAT written and read back.
TEST(WineCollection, MatchesListsAndKeepsItsIndex) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(19, 64, 8);
    MappedBoard board(dir, 14, {"--cart", testsupport::write_cart(dir, image)});
    ASSERT_TRUE(board.ready());
    fs::create_directories(dir / "known");
    std::vector<uint8_t> crt = brindle::encode_crt(image);
    // Zipped with minizip under a non-ASCII name, to exercise name handling in the Windows build.
    zipFile zip = zipOpen((dir / "known/Gäme.zip").c_str(), 0);  // a name beyond ASCII
    ASSERT_TRUE(zip);
    zipOpenNewFileInZip(zip, "Game.crt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(zip, crt.data(), static_cast<unsigned>(crt.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
    // Three bytes, which the collection reads and skips because they are no whole number of 4 KiB
    // chips.
    dir.write("known/odd.bin", "odd");
    fs::copy_file(fs::path(BRINDLE_DEFINITIONS) / "magic_desk.lua", dir / "magic_desk.lua");
    // Runs brindle.exe with the Magic Desk definition, a 64 KiB size, the name Game, list.dat as
    // the DAT file and one -m per known path; the output is normalised with as_read.
    auto run = [&](const std::string& output, const std::vector<std::string>& known) {
        std::vector<std::string> args{WIN + "/host/brindle.exe", "-f", "magic_desk.lua", "-s", "64", "-o", output,
                                      "-n", "Game", "-d", "list.dat"};
        for (const std::string& path : known) args.insert(args.end(), {"-m", path});
        args.push_back("COM14");
        RunResult r = wine(dir, args);
        r.out = as_read(r.out);
        r.err = as_read(r.err);
        return r;
    };
    RunResult first = run("first.crt", {"known"});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Matches 1 known image:\n   known\\Gäme.zip:Game.crt (type 19 (Magic Desk, Domark, "
                             "HES Australia)"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.err.find("Skipped \"known\\odd.bin\": not a ROM image: 3 bytes are no whole number of 4 KiB "
                             "chips.\n"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.out.find("Added \"Game\" to the DAT file \"list.dat\".\n"), std::string::npos) << first.out;

    // The index from the first run spares rereading two of the three files, and the DAT now holds
    // a second match for Game.
    RunResult second = run("second.crt", {"known", "list.dat"});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("Known images: 2 in 3 files (1 read, 2 from the index); 1 skipped.\n"), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("Matches 2 known images:\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("   list.dat: Game (type 19 (Magic Desk, Domark, HES Australia))\n"), std::string::npos)
        << second.out;
}

}  // namespace
