// brindle-vboard's and brindle-mkcrt's command lines: what they take from the
// files they are given and what they leave behind, as a user meets them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "crt_image.h"
#include "pty_bridge.h"
#include "process.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A .crt of one 8 KiB chip per bank given (or of the chip sizes given), for
// the type.
std::vector<uint8_t> crt_of(uint16_t type, std::vector<brindle::CrtPacket> packets, const std::string& name = "Test") {
    brindle::CrtContents image;
    image.hardware_type = type;
    image.name = name;
    image.packets = std::move(packets);
    return brindle::encode_crt(image);
}

brindle::CrtPacket chip(uint16_t bank, uint16_t address, size_t size = 0x2000) {
    return {0, bank, address, std::vector<uint8_t>(size, 0x5A)};
}

struct CartCase {
    const char* name;
    std::function<std::string(const TempDir&)> cart;  // its path
    std::string err;                                   // after "brindle-vboard: "
};

void PrintTo(const CartCase& c, std::ostream* os) { *os << c.name; }

class VboardCart : public testing::TestWithParam<CartCase> {};

// Refused before the board starts, without taking more than a cartridge's
// worth of memory: under a 256 MiB limit, a refusal that allocated first
// would end in std::bad_alloc instead of its reason.
TEST_P(VboardCart, IsRefusedWithItsReason) {
    TempDir dir;
    std::string cart = GetParam().cart(dir);
    RunResult r = testsupport::run_program(
        {"/bin/sh", "-c", "ulimit -v 262144; exec \"$0\" --cart \"$1\" --link \"$2\"", BRINDLE_VBOARD, cart, dir / "port"});
    std::string err = GetParam().err;
    if (err.rfind("$DIR", 0) == 0) err.replace(0, 4, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindle-vboard: " + err + "\n");
    EXPECT_NE(access((dir / "port").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VboardCart,
    testing::Values(
        CartCase{"endless_device", [](const TempDir&) { return std::string("/dev/zero"); },
                 "/dev/zero is not a regular file"},
        CartCase{"pipe_without_writer",
                 [](const TempDir& d) {
                     std::string fifo = d / "cart.crt";
                     mkfifo(fifo.c_str(), 0600);
                     return fifo;
                 },
                 "$DIR/cart.crt is not a regular file"},
        CartCase{"larger_than_any_image",
                 [](const TempDir& d) {
                     std::vector<uint8_t> big = crt_of(19, {chip(0, 0x8000)});
                     big.resize(5u << 20);
                     return d.write("cart.crt", as_text(big));
                 },
                 "$DIR/cart.crt is larger than any cartridge image (4 MiB)"},
        CartCase{"bank_beyond_the_type",
                 [](const TempDir& d) { return d.write("cart.crt", as_text(crt_of(23, {chip(65535, 0x8000, 0x4000)}))); },
                 "ROSS cartridges have no chip of 16384 bytes at $8000 in bank 65535"},
        CartCase{"ocean_bank_beyond_the_type",
                 [](const TempDir& d) { return d.write("cart.crt", as_text(crt_of(5, {chip(65535, 0x8000)}))); },
                 "Ocean cartridges have no chip of 8192 bytes at $8000 in bank 65535"}),
    [](const testing::TestParamInfo<CartCase>& info) { return info.param.name; });

TEST(VboardOptions, AFlakyRateThatIsNoNumberIsRefused) {
    TempDir dir;
    for (const char* rate : {"nan", "-nan", "inf", "1.5", "-0.1", "x"}) {
        RunResult r = testsupport::run_program({BRINDLE_VBOARD, "--no-cart", "--link", dir / "port", "--flaky", rate});
        EXPECT_EQ(r.status, 1) << rate;
        EXPECT_EQ(r.err.rfind("usage: brindle-vboard", 0), 0u) << rate << ": " << r.err;
    }
}

// A broken line the board cannot model is refused with what it takes.
TEST(VboardOptions, FaultsThatFitNoLineAreRefused) {
    TempDir dir;
    const struct {
        const char* fault;
        const char* why;
    } cases[] = {
        {"D8=low", "a fault is LINE=LEVEL"},        {"A13=high", "a fault is LINE=LEVEL"},
        {"D3", "a fault is LINE=LEVEL"},            {"D3+A4", "a bridge joins two data lines"},
        {"D3+D3", "a bridge joins two data lines"}, {"/ROML=low", "no level \"low\" for /ROML: it can be open"},
        {"D3=sticky", "no level \"sticky\" for D3"},
    };
    for (const auto& c : cases) {
        RunResult r = testsupport::run_program({BRINDLE_VBOARD, "--no-cart", "--link", dir / "port", "--fault", c.fault});
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.err.rfind(std::string("brindle-vboard: --fault ") + c.fault + ": " + c.why, 0), 0u) << r.err;
    }
}

// What VICE loads, the board loads: bytes after the last chip and a last
// packet whose length runs past the end, each with a warning. The image's
// name reaches the terminal with its control characters shown, not acted on.
TEST(VboardCart, TakesWhatViceTakesAndShowsTheNameSafely) {
    TempDir dir;
    std::vector<uint8_t> crt = crt_of(19, {chip(0, 0x8000), chip(1, 0x8000)}, "Cart\x1b[2J\x07");
    crt[crt.size() - 0x2010 + 7] += 0x10;  // the last packet's length, 16 bytes past the end
    crt.insert(crt.end(), {'e', 'x', 't', 'r', 'a'});
    // Five extra bytes: no packet header; the last length now covers them
    // and runs 11 bytes past.
    dir.write("cart.crt", as_text(crt));
    testsupport::VirtualBoard board(dir, {"--cart", dir / "cart.crt"});
    ASSERT_TRUE(board.ready()) << board.log();
    std::string log = board.log();
    EXPECT_NE(log.find("cartridge: \"Cart\\x1B[2J\\x07\" (type 19)"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find("brindle-vboard: warning: " + dir / "cart.crt" +
                       ": the chip packet at offset 8272 is 8224 bytes long, the file holds 8213 of it, as VICE does"),
              std::string::npos)
        << log;
}

TEST(VboardCart, BytesAfterTheLastChipAreLeftOutWithAWarning) {
    brindle::CrtContents image;
    std::string reason, warning;
    std::vector<uint8_t> crt = crt_of(19, {chip(0, 0x8000)});
    crt.insert(crt.end(), 20, 0);
    ASSERT_TRUE(brindle::decode_crt(crt, image, reason, &warning)) << reason;
    EXPECT_EQ(image.packets.size(), 1u);
    EXPECT_EQ(warning, "20 bytes after the last chip packet are left out");
    crt.resize(crt.size() - 20 - 1);  // the chip's ROM cut short: not whole, refused
    EXPECT_FALSE(brindle::decode_crt(crt, image, reason, &warning));
    EXPECT_EQ(reason, "chip packet at offset 64 runs past the end");
}

// Closed and opened again at once, the port's DTR stays low as long as a
// real host keeps it so: the drop and the rise are control transfers of
// their own, the rise after the open's line coding, each a frame or more.
TEST(VboardPort, DtrStaysLowForFramesWhenAnOpenFollowsACloseAtOnce) {
    vboard::Board board(FIRMWARE_ELF);
    ASSERT_TRUE(board.plug_in());
    TempDir dir;
    vboard::PtyBridge bridge(board, dir / "port");
    std::atomic<bool> stop{false};
    std::thread serving([&] { bridge.serve(stop, false); });
    for (int opening = 1; opening <= 2; ++opening) {
        testsupport::Terminal port(dir / "port");
        EXPECT_NE(port.read_to_prompt(), "") << "opening " << opening;
    }
    for (int i = 0; i < 500 && board.host().controls().back().setup.value != 0; ++i) usleep(10000);
    stop = true;
    serving.join();
    std::vector<vboard::ControlRecord> lines;
    for (const vboard::ControlRecord& c : board.host().controls())
        if (c.setup.request == 0x22) lines.push_back(c);  // SET_CONTROL_LINE_STATE
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].setup.value, 0);
    EXPECT_EQ(lines[2].setup.value, 3);
    EXPECT_GE(lines[2].cycle - lines[1].cycle, 2 * vboard::CYCLES_PER_MS);
}

// brindle-mkcrt never replaces a file unasked, and says why a file could not
// be written.
TEST(Mkcrt, LeavesAFileThatExistsAloneUnlessForced) {
    TempDir dir;
    dir.write("cart.crt", "mine");
    RunResult r = testsupport::run_program({BRINDLE_MKCRT, "--out", dir / "cart.crt", "--type", "19", "--size", "64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindle-mkcrt: " + dir / "cart.crt" + " exists; --force replaces it\n");
    EXPECT_EQ(testsupport::read_bytes(dir / "cart.crt").size(), 4u);
    r = testsupport::run_program({BRINDLE_MKCRT, "--out", dir / "cart.crt", "--force", "--type", "19", "--size", "64"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "cart.crt").size(), 0x40u + 8 * 0x2010);
}

TEST(Mkcrt, SaysWhyAFileCouldNotBeWritten) {
    TempDir dir;
    RunResult r = testsupport::run_program({BRINDLE_MKCRT, "--out", dir / "none/cart.crt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindle-mkcrt: cannot write " + dir / "none/cart.crt" + ": No such file or directory\n");
    // A full disk.
    r = testsupport::run_program({BRINDLE_MKCRT, "--out", dir / "cart.crt", "--bin", "/dev/full", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindle-mkcrt: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(access((dir / "cart.crt").c_str(), F_OK), -1) << "the image it made goes when its .bin fails";
    struct stat st {};
    EXPECT_EQ(stat("/dev/full", &st), 0) << "a device is never removed";
}

// Values and names it cannot take are refused before anything is written,
// naming them as given.
TEST(Mkcrt, RefusesWhatItCannotTake) {
    TempDir dir;
    const std::string out = dir / "cart.crt";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--size", "-1"}, "--size -1: give a whole number from 0 to 4294967295"},
        {{"--size", "16k"}, "--size 16k: give a whole number from 0 to 4294967295"},
        {{"--seed", "4294967296"}, "--seed 4294967296: give a whole number from 0 to 4294967295"},
        {{"--bin", out}, "--bin and --out both name " + out + "; give the .bin another name"},
        {{"--bin", dir / "./cart.crt"}, "--bin and --out both name " + out + "; give the .bin another name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {BRINDLE_MKCRT, "--out", out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::run_program(argv);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, "brindle-mkcrt: " + c.err + "\n");
        EXPECT_EQ(access(out.c_str(), F_OK), -1) << c.err << ": nothing written";
    }
}

}  // namespace
