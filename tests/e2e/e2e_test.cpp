// The real host program dumps synthetic cartridges of every modelled type
// from the real firmware on brindle-vboard, through a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include "version.h"
#include "crt.h"
#include "crt_image.h"
#include "firmware_image.h"
#include "mcu.h"
#include "process.h"
#include "synthetic.h"
#include "models/registry.h"
#include "temp_dir.h"
#include "cart_file.h"
#include "virtual_board.h"

namespace {

using testsupport::TempDir;

using testsupport::VirtualBoard;
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every type the shipped definitions dump, in every size it comes in, with
// every definition that dumps it.
struct TypeCase {
    const vboard::CartType* row;
    unsigned size_kb;
    std::string definition;
    std::string name;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

std::vector<TypeCase> every_type() {
    std::vector<TypeCase> cases;
    for (const vboard::CartType& row : brindle::cart_types())
        for (unsigned kb : row.sizes_kb)
            for (std::string def : row.definitions) {
                std::string name = std::string(row.cartconv) + "_" + std::to_string(kb) + "k";
                if (row.definitions.size() > 1) name += "_" + def.substr(0, def.find('.'));
                cases.push_back({&row, kb, def, name});
            }
    return cases;
}

std::string case_name(const testing::TestParamInfo<TypeCase>& info) { return info.param.name; }

// Runs the case's definition against a board serving the image; gives
// brindle's result, the dump left in dir/output.bin.
testsupport::RunResult dump_on_board(const TempDir& dir, const TypeCase& c, const std::string& crt,
                                     const std::vector<std::string>& board_options = {},
                                     const std::vector<std::string>& brindle_options = {}) {
    std::vector<std::string> options{"--cart", crt};
    options.insert(options.end(), board_options.begin(), board_options.end());
    VirtualBoard board(dir, options);
    if (!board.ready()) return {-1, "", board.log()};
    std::vector<std::string> argv{BRINDLE_EXE, "-f", c.definition};
    if (c.row->takes_size) argv.insert(argv.end(), {"-s", std::to_string(c.size_kb)});
    argv.insert(argv.end(), brindle_options.begin(), brindle_options.end());
    argv.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(board.stop(), 0);
    EXPECT_NE(access(board.link().c_str(), F_OK), 0) << "the link goes with the board";
    return r;
}

class DumpEveryType : public testing::TestWithParam<TypeCase> {};

TEST_P(DumpEveryType, OutputEqualsTheImagesChips) {
    const TypeCase& c = GetParam();
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(*c.row, c.size_kb, c.row->type * 31 + c.size_kb);
    testsupport::write_cart(dir, image);
    testsupport::RunResult r = dump_on_board(dir, c, dir / "cart.crt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> expected = vboard::dump_bytes(image);
    std::vector<uint8_t> dumped = testsupport::read_bytes(dir / "output.bin");
    EXPECT_EQ(dumped.size(), expected.size());
    EXPECT_TRUE(dumped == expected) << "the dump differs from the image";
    EXPECT_EQ(count(r.out, "Dumping chip...\t\tsucceeded in "), expected.size() / 8192) << r.out;
    EXPECT_EQ(count(r.out, "failed"), 0u);
    EXPECT_EQ(r.out.find("Warning: "), std::string::npos) << "no broken line found in random contents\n" << r.out;
    EXPECT_NE(r.out.find("Executing Lua script \"" + c.definition + "\".\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Types, DumpEveryType, testing::ValuesIn(every_type()), case_name);

// Boards other than the default's worst case: a counter that counts on the
// rising edge of its clock, and typical parts; a few types of each family
// dump right on them too.
TEST(OtherBoards, DumpsEqualTheImages) {
    const std::vector<std::vector<std::string>> boards{{"--counter-edge", "rising"}, {"--timing", "typical"}};
    for (const TypeCase& c : every_type()) {
        if (c.name != "normal_16k" && c.name != "ocean_128k_ocean_type_b" && c.name != "md_64k" && c.name != "fc3_64k")
            continue;
        for (const std::vector<std::string>& options : boards) {
            TempDir dir;
            vboard::CrtContents image = vboard::synthetic_image(*c.row, c.size_kb, c.row->type * 17 + c.size_kb);
            testsupport::write_cart(dir, image);
            testsupport::RunResult r = dump_on_board(dir, c, dir / "cart.crt", options);
            EXPECT_EQ(r.status, 0) << c.name << " " << options[0] << "\n" << r.out << r.err;
            EXPECT_TRUE(testsupport::read_bytes(dir / "output.bin") == vboard::dump_bytes(image))
                << c.name << " " << options[0] << " " << options[1];
        }
    }
}

// VICE's cartconv makes the image from random bytes; the dump must give back
// what cartconv itself takes out of that image, and cartconv must make the
// same chips again from the dump.
std::vector<vboard::CrtPacket> cartconv_chips(const TempDir& dir, const char* type, const std::string& bin,
                                            const std::string& crt) {
    testsupport::RunResult made =
        testsupport::run_program({CARTCONV, "-q", "-t", type, "-i", bin, "-o", crt}, dir.path());
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return made.status == 0 ? vboard::read_crt(crt).packets : std::vector<vboard::CrtPacket>{};
}

std::string summary_line(const std::string& out) {
    size_t at = out.find("Wrote ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

brindle::CrtContents decoded(const std::string& path) {
    brindle::CrtContents image;
    std::string reason;
    EXPECT_TRUE(brindle::decode_crt(testsupport::read_bytes(path), image, reason)) << path << ": " << reason;
    return image;
}

// The same cartridge dumped to a .crt after its .bin dump (dir/output.bin,
// bin_out what brindle printed): cartconv accepts the image, takes out of it
// the ROM the cartridge holds (bin: what cartconv takes out of the original
// image), and makes the same header and chips from that ROM.
void check_crt_dump(const TypeCase& c, const std::string& crt, const std::string& bin,
                    const std::string& bin_out) {
    TempDir dir;  // a board of its own
    testsupport::RunResult r = dump_on_board(dir, c, crt, {}, {"-o", "dump.crt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(summary_line(r.out), std::regex_replace(summary_line(bin_out), std::regex(" to \"[^\"]*output\\.bin\""), " to \"dump.crt\""))
        << "a .bin and a .crt of one cartridge have the same checksums";
    EXPECT_NE(access((dir / "dump.partial.bin").c_str(), F_OK), 0);
    testsupport::RunResult info = testsupport::run_program({CARTCONV, "-f", dir / "dump.crt"}, dir.path());
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    testsupport::RunResult back =
        testsupport::run_program({CARTCONV, "-q", "-i", dir / "dump.crt", "-o", dir / "crt_back.bin"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_TRUE(testsupport::read_bytes(dir / "crt_back.bin") == testsupport::read_bytes(bin));
    testsupport::RunResult made = testsupport::run_program(
        {CARTCONV, "-q", "-t", c.row->cartconv, "-i", bin, "-o", dir / "reference.crt"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    brindle::CrtContents ours = decoded(dir / "dump.crt"), theirs = decoded(dir / "reference.crt");
    EXPECT_EQ(ours.hardware_type, theirs.hardware_type);
    EXPECT_EQ(ours.exrom, theirs.exrom);
    EXPECT_EQ(ours.game, theirs.game);
    ASSERT_EQ(ours.packets.size(), theirs.packets.size());
    for (size_t i = 0; i < ours.packets.size(); ++i) {
        const brindle::CrtPacket &x = ours.packets[i], &y = theirs.packets[i];
        EXPECT_EQ(x.chip_type, y.chip_type) << "packet " << i;
        EXPECT_EQ(x.bank, y.bank) << "packet " << i;
        EXPECT_EQ(x.address, y.address) << "packet " << i;
        EXPECT_TRUE(x.data == y.data) << "packet " << i;
    }
}

bool same_chips(const std::vector<vboard::CrtPacket>& a, const std::vector<vboard::CrtPacket>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const vboard::CrtPacket& x, const vboard::CrtPacket& y) {
        return x.chip_type == y.chip_type && x.bank == y.bank && x.address == y.address && x.data == y.data;
    });
}

class CartconvRoundTrip : public testing::TestWithParam<TypeCase> {};

TEST_P(CartconvRoundTrip, DumpEqualsWhatCartconvTakesOut) {
    const TypeCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> bytes = vboard::random_bytes(c.size_kb * 1024, c.size_kb + c.row->type);
    dir.write("in.bin", std::string(bytes.begin(), bytes.end()));
    std::vector<vboard::CrtPacket> chips = cartconv_chips(dir, c.row->cartconv, dir / "in.bin", dir / "cart.crt");
    ASSERT_FALSE(chips.empty());
    testsupport::RunResult back =
        testsupport::run_program({CARTCONV, "-q", "-i", dir / "cart.crt", "-o", dir / "back.bin"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    vboard::CrtContents image = vboard::read_crt(dir / "cart.crt");
    ASSERT_TRUE(testsupport::read_bytes(dir / "back.bin") == vboard::image_bytes(image))
        << "cartconv's bin holds the chips in their order";

    testsupport::RunResult r = dump_on_board(dir, c, dir / "cart.crt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<uint8_t> dumped = testsupport::read_bytes(dir / "output.bin");
    ASSERT_TRUE(dumped == vboard::dump_bytes(image)) << "the dump differs from cartconv's own";
    if (dumped == vboard::image_bytes(image)) {  // no 4 KiB chip read twice over
        EXPECT_TRUE(same_chips(cartconv_chips(dir, c.row->cartconv, dir / "output.bin", dir / "again.crt"), chips))
            << "cartconv makes other chips from the dump";
    }
    check_crt_dump(c, dir / "cart.crt", dir / "back.bin", r.out);
}

INSTANTIATE_TEST_SUITE_P(Types, CartconvRoundTrip, testing::ValuesIn(every_type()), case_name);

// brindle-mkcrt's images have the chips, the chip types and the header lines
// cartconv gives the same type and size.
TEST(SyntheticImages, LaidOutAsCartconvLaysOutEveryType) {
    TempDir dir;
    for (const vboard::CartType& row : brindle::cart_types()) {
        for (unsigned kb : row.sizes_kb) {
            std::string what = std::string(row.cartconv) + " " + std::to_string(kb) + " KiB";
            vboard::CrtContents ours = vboard::synthetic_image(row, kb, 1);
            std::vector<uint8_t> bytes = vboard::image_bytes(ours);
            dir.write("in.bin", std::string(bytes.begin(), bytes.end()));
            std::vector<vboard::CrtPacket> chips = cartconv_chips(dir, row.cartconv, dir / "in.bin", dir / "cart.crt");
            EXPECT_TRUE(same_chips(ours.packets, chips)) << what;
            if (chips.empty()) continue;
            vboard::CrtContents theirs = vboard::read_crt(dir / "cart.crt");
            EXPECT_EQ(ours.hardware_type, theirs.hardware_type) << what;
            // cartconv writes an Easy Calc Result with both lines high (its
            // own -f warns that they are set wrongly); VICE starts it as a
            // 16 KiB game whatever the header says.
            if (std::string(row.cartconv) == "ecr") {
                EXPECT_TRUE(theirs.exrom && theirs.game) << what << ": cartconv's header";
                continue;
            }
            EXPECT_EQ(ours.exrom, theirs.exrom) << what << ": /EXROM at power-up";
            EXPECT_EQ(ours.game, theirs.game) << what << ": /GAME at power-up";
        }
    }
}

TEST(VirtualBoardPort, TwoRunsAndAReopenAgainstOneBoard) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(0, 16, 7);
    testsupport::write_cart(dir, image);
    VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();
    for (const char* output : {"first.bin", "second.bin"}) {
        testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-o", output, board.link()}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(testsupport::read_bytes(dir / output) == vboard::image_bytes(image)) << output;
    }
}

TEST(VirtualBoardPort, EmptySlotReadsHighLines) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart"});
    ASSERT_TRUE(board.ready()) << board.log();
    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, board.link()}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("GAME: H, EXROM: H.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No cartridge found"), std::string::npos) << r.out;
}

// The virtual board is a pseudo-terminal, no USB device: the listing of
// connected boards finds none, and says so also after a port that did not
// open.
TEST(VirtualBoardPort, ListingFindsNoBoard) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart"});
    ASSERT_TRUE(board.ready()) << board.log();
    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-b"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.find("\n\n") + 2), "No Brindle board found.\n");
    EXPECT_EQ(r.err, "");
    r = testsupport::run_program({BRINDLE_EXE, board.link() + "2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to open port " + board.link() + "2.\nNo such file or directory.\nNo Brindle board found.\n");
}

// A bad data contact on the virtual board: a dump without -r takes the
// flipped bits as data and says nothing; -r reads again until two reads
// agree. The faults are seeded, so each case sees the same ones.
class FlakyContact : public testing::Test {
protected:
    void SetUp() override {
        image_ = vboard::synthetic_image(19, 64, 3);
        testsupport::write_cart(dir_, image_);
    }
    testsupport::RunResult dump(const char* rate, std::vector<std::string> options, const std::string& seed = "3") {
        VirtualBoard board(dir_, {"--cart", dir_ / "cart.crt", "--flaky", rate, "--seed", seed});
        if (!board.ready()) return {-1, "", board.log()};
        std::vector<std::string> argv{BRINDLE_EXE, "-f", "magic_desk.lua", "-s", "64"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(board.link());
        return testsupport::run_program(argv, dir_.path());
    }
    TempDir dir_;
    vboard::CrtContents image_;
};

TEST_F(FlakyContact, WithoutVerifyingTheDumpSilentlyDiffers) {
    testsupport::RunResult r = dump("0.00002", {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<uint8_t> dumped = testsupport::read_bytes(dir_ / "output.bin");
    EXPECT_EQ(dumped.size(), 65536u);
    EXPECT_FALSE(dumped == vboard::image_bytes(image_)) << "no fault came through";
}

TEST_F(FlakyContact, VerifiedReadsCatchTheFaultsAndReadAgain) {
    testsupport::RunResult r = dump("0.00002", {"-r"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" differed between reads, first at $"), std::string::npos) << r.out;
    EXPECT_TRUE(testsupport::read_bytes(dir_ / "output.bin") == vboard::image_bytes(image_));
    // The report beside the dump names the bytes that needed more reads.
    std::vector<uint8_t> report = testsupport::read_bytes(dir_ / "output.bin.txt");
    const std::string text(report.begin(), report.end());
    EXPECT_NE(text.find(" more reads: chip "), std::string::npos) << text;
    EXPECT_NE(text.find(" differed between reads, first at $"), std::string::npos) << text;
}

TEST_F(FlakyContact, AContactBadAllTheTimeFailsTheRun) {
    testsupport::RunResult r = dump("0.3", {"-r"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("chip 1: the byte at $", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" three times each in "), std::string::npos) << r.err;
    EXPECT_NE(access((dir_ / "output.bin").c_str(), F_OK), 0) << "no chip is kept as good";
    std::vector<uint8_t> report = testsupport::read_bytes(dir_ / "output.bin.txt");
    EXPECT_NE(std::string(report.begin(), report.end()).find("\nResult: failed while reading chip 1 "),
              std::string::npos);
}

// A contact that flips a bit in a thousand bytes moves some eight bytes of
// every 8 KiB read, so two whole reads rarely agree; each byte settles on
// its own. Over seeds the dump nearly always succeeds, and a success is
// always the cartridge's bytes, as -c checks.
TEST_F(FlakyContact, VerifiedReadsSettleEachByteAtOneInAThousand) {
    std::vector<uint8_t> expected = vboard::image_bytes(image_);
    int successes = 0;
    const int seeds = 6;
    for (int seed = 1; seed <= seeds; ++seed) {
        TempDir dir;  // a board of its own for each seed
        testsupport::write_cart(dir, image_);
        dir.write("expected.bin", std::string(expected.begin(), expected.end()));
        VirtualBoard board(dir, {"--cart", dir / "cart.crt", "--flaky", "0.001", "--seed", std::to_string(seed)});
        ASSERT_TRUE(board.ready()) << board.log();
        testsupport::RunResult r = testsupport::run_program(
            {BRINDLE_EXE, "-f", "magic_desk.lua", "-s", "64", "-r", "-c", "expected.bin", board.link()}, dir.path());
        EXPECT_EQ(r.out.find("Differs from"), std::string::npos) << "seed " << seed << ": a wrong byte taken\n" << r.out;
        if (r.status != 0) continue;
        ++successes;
        EXPECT_NE(r.out.find("Matches expected.bin.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" differed between reads, first at $"), std::string::npos) << r.out;
    }
    EXPECT_GE(successes, seeds - 1);
}

// A person at a terminal program: picocom in tmux, typing at the monitor.
class Terminal : public testing::Test {
protected:
    void SetUp() override {
        if (system("command -v tmux >/dev/null && command -v picocom >/dev/null") != 0)
            GTEST_SKIP() << "tmux and picocom are not installed";
        socket_ = dir_ / "tmux.sock";
    }
    void TearDown() override { tmux("kill-server"); }
    int tmux(const std::string& args) {
        return system(("tmux -S '" + socket_ + "' " + args + " >/dev/null 2>&1").c_str());
    }
    // -N keeps the spaces at a line's end: the prompt is "> ".
    std::string screen() {
        std::string file = dir_ / "screen.txt";
        system(("tmux -S '" + socket_ + "' capture-pane -p -N -t term > '" + file + "' 2>/dev/null").c_str());
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    TempDir dir_;
    std::string socket_;
};

TEST_F(Terminal, HelpAndVersionAtTheKeyboard) {
    VirtualBoard board(dir_, {"--no-cart"});
    ASSERT_TRUE(board.ready()) << board.log();
    ASSERT_EQ(tmux("new-session -d -s term -x 120 -y 60 'picocom -q -b 115200 " + board.link() + "'"), 0);
    // picocom applies its line settings with TCSAFLUSH, which drops what
    // arrived before: a greeting that beats it is lost, on a real board too.
    // A user then presses Enter and gets the prompt.
    if (!wait_for("Brindle monitor for Arduino Pro Micro board (ATMega32U4)")) {
        tmux("send-keys -t term Enter");
        ASSERT_TRUE(wait_for("> ")) << screen();
    }
    tmux("send-keys -t term v Enter");
    ASSERT_TRUE(wait_for(BRINDLE_VERSION_TEXT)) << screen();
    tmux("send-keys -t term ? Enter");
    ASSERT_TRUE(wait_for(" j - Jump to bootloader")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("> v\n" BRINDLE_VERSION_TEXT "\n> ?\n[Dumping commands]\n dc - Dump 8k chip contents"), std::string::npos) << s;
}

// Opens a port as a terminal user would, sends a line and gives what came
// back up to the next prompt (empty when nothing came in time).
std::string ask(const std::string& port, const std::string& line) {
    testsupport::Terminal terminal(port);
    return terminal.read_to_prompt().empty() ? "" : terminal.ask(line);
}

// A terminal user switched the board to its hex listing and closed the
// port; the board keeps the mode, and a dump must still be the image.
TEST(VirtualBoardPort, DumpAfterATerminalLeftTheListingModeOn) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(0, 16, 11);
    testsupport::write_cart(dir, image);
    VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();
    ASSERT_EQ(ask(board.link(), "ma"), "ma\r\nOK\r\n> ");

    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, board.link()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Setting up binary output...\tsucceeded in "), std::string::npos) << r.out;
    EXPECT_TRUE(testsupport::read_bytes(dir / "output.bin") == vboard::image_bytes(image));
}

// The carried image's bytes, as the Intel HEX text gives them.
std::vector<uint8_t> carried_bytes() {
    std::vector<uint8_t> bytes;
    std::string text(brindle::firmware_image);
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        int count = std::stoi(text.substr(at + 1, 2), nullptr, 16);
        if (text.substr(at + 7, 2) != "00") break;
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(at + 9 + 2 * i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(CarriedImage, EqualsTheFlashOfTheFirmwareTheBoardRuns) {
    std::vector<uint8_t> image = carried_bytes();
    vboard::Mcu mcu(FIRMWARE_ELF);
    std::vector<uint8_t> flash = mcu.flash(image.size());
    EXPECT_TRUE(flash == image);
}

TEST(FirmwareUpdate, RealAvrdudeReflashesTheVirtualBoard) {
    if (system("command -v avrdude >/dev/null") != 0) GTEST_SKIP() << "avrdude is not installed";
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart", "--firmware", VARIANT_ELF, "--boot-link", dir / "boot", "--flash-out",
                             dir / "flash.bin"});
    ASSERT_TRUE(board.ready()) << board.log();
    EXPECT_EQ(ask(board.link(), "v"), "v\r\n9.8.7\r\n> ") << "the board starts with another firmware";

    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE, "-u", dir / "boot", board.link()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Update started.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware update succeeded.\n"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "brindle32u4.hex"));

    EXPECT_EQ(ask(board.link(), "v"), "v\r\n" BRINDLE_VERSION_TEXT "\r\n> ") << "the monitor answers again, new firmware";
    EXPECT_EQ(board.stop(), 0);
    std::vector<uint8_t> image = carried_bytes();
    std::vector<uint8_t> flash = testsupport::read_bytes(dir / "flash.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the carried image";
}

struct RefusalCase {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> args;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, OneClearLineAndStatusOne) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(0, 8, 1);
    image.hardware_type = 99;
    testsupport::write_cart(dir, image, "type99.crt");
    dir.write("junk.crt", "C64 CARTRIDGE   but nothing after it");
    dir.write("taken", "");
    dir.write("bad.elf", "not an elf");
    std::vector<std::string> argv{BRINDLE_VBOARD, "--fast"};
    for (const std::string& a : GetParam().args(dir)) argv.push_back(a);
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Refusals,
    testing::Values(
        RefusalCase{"unknown_type", [](const TempDir& d) { return std::vector<std::string>{"--cart", d / "type99.crt", "--link", d / "p"}; },
                    "Unsupported cartridge type 99."},
        RefusalCase{"damaged_image", [](const TempDir& d) { return std::vector<std::string>{"--cart", d / "junk.crt", "--link", d / "p"}; },
                    "junk.crt"},
        RefusalCase{"missing_image", [](const TempDir& d) { return std::vector<std::string>{"--cart", d / "none.crt", "--link", d / "p"}; },
                    "cannot read"},
        RefusalCase{"link_taken", [](const TempDir& d) { return std::vector<std::string>{"--no-cart", "--link", d / "taken"}; },
                    "is taken"},
        RefusalCase{"unknown_timing", [](const TempDir& d) { return std::vector<std::string>{"--no-cart", "--timing", "fast", "--link", d / "p"}; },
                    "no timing profile \"fast\""},
        RefusalCase{"unknown_counter_edge", [](const TempDir& d) { return std::vector<std::string>{"--no-cart", "--counter-edge", "up", "--link", d / "p"}; },
                    "--counter-edge takes falling or rising"},
        RefusalCase{"bad_rom_time", [](const TempDir& d) { return std::vector<std::string>{"--no-cart", "--rom-ns", "-1", "--link", d / "p"}; },
                    "--rom-ns takes a time in ns"},
        RefusalCase{"bad_firmware", [](const TempDir& d) { return std::vector<std::string>{"--firmware", d / "bad.elf", "--link", d / "p"}; },
                    "bad.elf"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
