// The real host program dumps synthetic cartridges of every modelled type
// from the real firmware on brindle-vboard, through a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include "crt.h"
#include "firmware_image.h"
#include "mcu.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::TempDir;

using testsupport::VirtualBoard;
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct TypeCase {
    const char* name;
    uint16_t type;
    unsigned size_kb;  // of the image
    const char* definition;
    std::vector<std::string> options;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class DumpEveryType : public testing::TestWithParam<TypeCase> {};

TEST_P(DumpEveryType, OutputEqualsTheImagesChips) {
    const TypeCase& c = GetParam();
    TempDir dir;
    vboard::CrtImage image = vboard::synthetic_image(c.type, c.size_kb, c.type * 31 + c.size_kb);
    std::vector<uint8_t> crt = vboard::write_crt(image);
    dir.write("cart.crt", std::string(crt.begin(), crt.end()));
    VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();

    std::vector<std::string> argv{BRINDLE_EXE, "-f", c.definition};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> expected = vboard::image_bytes(image);
    std::vector<uint8_t> dumped = testsupport::read_bytes(dir / "output.bin");
    EXPECT_EQ(dumped.size(), expected.size());
    EXPECT_TRUE(dumped == expected) << "the dump differs from the image";
    size_t chips = expected.size() / 8192;
    EXPECT_EQ(count(r.out, "Dumping chip...\t\tsucceeded in "), chips) << r.out;
    EXPECT_EQ(count(r.out, "failed"), 0u);
    EXPECT_NE(r.out.find("Executing Lua script \"" + std::string(c.definition) + "\".\n"), std::string::npos);
    EXPECT_EQ(board.stop(), 0);
    EXPECT_NE(access(board.link().c_str(), F_OK), 0) << "the link goes with the board";
}

INSTANTIATE_TEST_SUITE_P(
    Types, DumpEveryType,
    testing::Values(TypeCase{"normal_8k", 0, 8, "standard.lua", {}},
                    TypeCase{"normal_16k", 0, 16, "standard.lua", {}},
                    TypeCase{"ultimax", 0, 4, "standard.lua", {}},
                    TypeCase{"action_replay", 1, 0, "ar5.lua", {}},
                    TypeCase{"simons_basic", 4, 0, "simons_basic.lua", {}},
                    TypeCase{"ocean_128k_a", 5, 128, "ocean_type_a.lua", {"-s", "128"}},
                    TypeCase{"ocean_256k_a", 5, 256, "ocean_type_a.lua", {"-s", "256"}},
                    TypeCase{"ocean_512k_b", 5, 512, "ocean_type_b.lua", {"-s", "512"}},
                    TypeCase{"fun_play", 7, 0, "fun_play.lua", {}},
                    TypeCase{"super_games", 8, 0, "super_games.lua", {}},
                    TypeCase{"system3", 15, 0, "system3.lua", {}},
                    TypeCase{"dinamic", 17, 0, "dinamic.lua", {}},
                    TypeCase{"magic_desk", 19, 64, "magic_desk.lua", {"-s", "64"}},
                    TypeCase{"comal80", 21, 0, "comal80.lua", {}},
                    TypeCase{"easyflash", 32, 0, "easyflash.lua", {}}),
    [](const testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// VICE's cartconv makes the image from random bytes; the dump must give back
// what cartconv itself takes out of that image.
struct CartconvCase {
    const char* name;
    const char* type;  // as cartconv's -t takes it
    unsigned size_kb;
    const char* definition;
    std::vector<std::string> options;
};

void PrintTo(const CartconvCase& c, std::ostream* os) { *os << c.name; }

class CartconvRoundTrip : public testing::TestWithParam<CartconvCase> {};

TEST_P(CartconvRoundTrip, DumpEqualsWhatCartconvTakesOut) {
    const CartconvCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> bytes = vboard::random_bytes(c.size_kb * 1024, c.size_kb);
    dir.write("in.bin", std::string(bytes.begin(), bytes.end()));
    testsupport::RunResult made = testsupport::run_program(
        {CARTCONV, "-q", "-t", c.type, "-i", dir / "in.bin", "-o", dir / "cart.crt"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    testsupport::RunResult back = testsupport::run_program(
        {CARTCONV, "-q", "-i", dir / "cart.crt", "-o", dir / "back.bin"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.out << back.err;

    VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();
    std::vector<std::string> argv{BRINDLE_EXE, "-f", c.definition};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testsupport::read_bytes(dir / "output.bin") == testsupport::read_bytes(dir / "back.bin"))
        << "the dump differs from cartconv's own";
}

INSTANTIATE_TEST_SUITE_P(
    Types, CartconvRoundTrip,
    testing::Values(CartconvCase{"normal_8k", "normal", 8, "standard.lua", {}},
                    CartconvCase{"normal_16k", "normal", 16, "standard.lua", {}}),
    [](const testing::TestParamInfo<CartconvCase>& info) { return info.param.name; });

TEST(VirtualBoardPort, TwoRunsAndAReopenAgainstOneBoard) {
    TempDir dir;
    vboard::CrtImage image = vboard::synthetic_image(0, 16, 7);
    std::vector<uint8_t> crt = vboard::write_crt(image);
    dir.write("cart.crt", std::string(crt.begin(), crt.end()));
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
    std::string screen() {
        std::string file = dir_ / "screen.txt";
        system(("tmux -S '" + socket_ + "' capture-pane -p -t term > '" + file + "' 2>/dev/null").c_str());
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
    ASSERT_TRUE(wait_for("Brindle monitor for Arduino Pro Micro board (ATMega32U4)")) << screen();
    tmux("send-keys -t term v Enter");
    ASSERT_TRUE(wait_for("2.2.0")) << screen();
    tmux("send-keys -t term ? Enter");
    ASSERT_TRUE(wait_for(" j - Jump to bootloader")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("> v\n2.2.0\n> ?\n[Dumping commands]\n dc - Dump 8k chip contents"), std::string::npos) << s;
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
    vboard::CrtImage image = vboard::synthetic_image(0, 16, 11);
    std::vector<uint8_t> crt = vboard::write_crt(image);
    dir.write("cart.crt", std::string(crt.begin(), crt.end()));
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

    EXPECT_EQ(ask(board.link(), "v"), "v\r\n2.2.0\r\n> ") << "the monitor answers again, new firmware";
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
    vboard::CrtImage image = vboard::synthetic_image(0, 8, 1);
    image.hardware_type = 99;
    std::vector<uint8_t> crt = vboard::write_crt(image);
    dir.write("type99.crt", std::string(crt.begin(), crt.end()));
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
        RefusalCase{"bad_firmware", [](const TempDir& d) { return std::vector<std::string>{"--firmware", d / "bad.elf", "--link", d / "p"}; },
                    "bad.elf"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
