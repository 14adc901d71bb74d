// Identification of every registered type and size through the firmware on
// the simulated board (what the models record), and through brindle on
// brindle-vboard (identify-and-dump against cartconv's own .crt). Against
// the models directly, without the firmware: tests/host/identify/identify_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <unistd.h>

#include "board.h"
#include "board_prober.h"
#include "cart_file.h"
#include "crt.h"
#include "crt_image.h"
#include "identify.h"
#include "identify_expect.h"
#include "monitor_protocol.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "models/registry.h"
#include "virtual_board.h"

namespace {

using brindle::Identification;
using testsupport::Case;
using testsupport::check_result;
using testsupport::TempDir;

// Through the firmware on the simulated board: each registered type in its
// usual size is identified, and its model records nothing it cannot take
// back (no switch-off or lock bit written, no strobe with a ROM selected).
class IdentifyOnBoard : public testing::TestWithParam<Case> {};

TEST_P(IdentifyOnBoard, RightAndSafe) {
    const vboard::CartType& row = *GetParam().row;
    vboard::CrtContents image = vboard::synthetic_image(row, row.sizes_kb.front(), row.type + 7);
    vboard::Board board(FIRMWARE_ELF, vboard::make_cartridge(image));
    ASSERT_TRUE(board.plug_in());
    ASSERT_TRUE(board.open_port());
    board.read_until("> ");
    testsupport::BoardProber prober(board);
    Identification r;
    ASSERT_TRUE(brindle::identify(prober, r));
    check_result(r, row, row.sizes_kb.front(), row.cartconv);
    for (const std::string& event : board.cartridge()->irreversible)
        ADD_FAILURE() << row.cartconv << ": identification " << event;
}

// The recording the test above relies on: a switch-off bit and a strobe
// with a ROM select low are both seen.
TEST(IdentifyOnBoard, ModelsRecordWhatCannotBeTakenBack) {
    vboard::Board board(FIRMWARE_ELF, vboard::make_cartridge(vboard::synthetic_image(1, 32, 1)));
    ASSERT_TRUE(board.plug_in());
    ASSERT_TRUE(board.open_port());
    board.read_until("> ");
    auto command = [&](const char* line) {
        board.type(std::string(line) + "\r");
        board.read_until("\r\n> ");
    };
    command("io 0xDE00 0x00");
    EXPECT_TRUE(board.cartridge()->irreversible.empty());
    command("io 0xDE00 0x04");
    // The firmware keeps both selects high during io; the model is told of one low.
    board.cartridge()->io_strobe({true, 0, true, 0x00, true});
    EXPECT_EQ(board.cartridge()->irreversible,
              (std::vector<std::string>{"wrote 4: bit 2 of $DE00 switches the cartridge off",
                                        "strobed /IO2 at offset 0 with a ROM select low"}));
}

std::vector<Case> usual_sizes() {
    std::vector<Case> cases;
    for (const vboard::CartType& row : brindle::cart_types()) {
        if (!vboard::model_of(row)) continue;
        cases.push_back({&row, row.sizes_kb.front(), std::string(row.cartconv) + "_" + std::to_string(row.sizes_kb.front()) + "k"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Registry, IdentifyOnBoard, testing::ValuesIn(usual_sizes()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// brindle itself on brindle-vboard.
testsupport::RunResult brindle_on(const TempDir& dir, const std::vector<std::string>& board_args,
                                  std::vector<std::string> args) {
    testsupport::VirtualBoard board(dir, board_args);
    if (!board.ready()) return {-1, "", board.log()};
    args.insert(args.begin(), BRINDLE_EXE);
    args.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(args, dir.path());
    EXPECT_EQ(board.stop(), 0);
    return r;
}

std::string after_banner(const std::string& out) { return out.substr(out.find("\n\n") + 2); }

// The chips of the .crt brindle wrote in dir, one after another.
std::vector<uint8_t> written_rom(const TempDir& dir) {
    brindle::CrtContents crt;
    std::string why;
    if (!brindle::decode_crt(testsupport::read_bytes(dir / "output.crt"), crt, why)) {
        ADD_FAILURE() << why;
        return {};
    }
    std::vector<uint8_t> rom;
    for (const brindle::CrtPacket& p : crt.packets) rom.insert(rom.end(), p.data.begin(), p.data.end());
    return rom;
}

TEST(IdentifyCli, EmptySlot) {
    TempDir dir;
    testsupport::RunResult r = brindle_on(dir, {"--no-cart"}, {"-i"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("No cartridge found: /GAME and /EXROM are high and neither /ROML nor /ROMH answers.\n"
                         "A freezer can come up switched off on a board that cannot reset it: unplug and replug "
                         "the board and try again.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(IdentifyCli, CertainTypeGivesTheCommandThatDumpsIt) {
    TempDir dir;
    testsupport::write_cart(dir, vboard::synthetic_image(19, 64, 3));
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-i"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string out = after_banner(r.out);
    EXPECT_EQ(out.substr(0, out.find("Evidence:\n")), "Identifying the cartridge...\n") << out;
    EXPECT_NE(out.find("   write $80 to $DE00: off (/GAME high, /EXROM high)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   banks 8-127 repeat banks 0-7: 64 KiB\n"
                       "Type: 19 (Magic Desk, Domark, HES Australia), 64 KiB\n"
                       "Confidence: certain\n"
                       "Dump it with: brindle -f magic_desk.lua -s 64 -o cartridge.crt "),
              std::string::npos)
        << out;
    EXPECT_EQ(access((dir / "output.bin").c_str(), F_OK), -1) << "identifying writes no file";
}

// Silverrock and a Fun Play whose banks 8-15 repeat 0-7 read alike: both
// are listed with the commands that dump them, and -a dumps nothing.
TEST(IdentifyCli, SilverrockAndFunPlayAreAmbiguous) {
    TempDir dir;
    testsupport::write_cart(dir, vboard::synthetic_image(55, 128, 3));
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-i"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Type: ambiguous; the cartridge behaves like each of these:\n"
                         "   7 (Fun Play, Power Play), 128 KiB: Fun Play or Power Play"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   55 (Silverrock 128), 128 KiB: a Silverrock game"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      brindle -f silverrock.lua -o cartridge.crt "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Confidence: ambiguous\nTheir chips are read alike; choose by what the cartridge is"),
              std::string::npos)
        << r.out;
    TempDir other;
    testsupport::write_cart(other, vboard::synthetic_image(55, 128, 3));
    r = brindle_on(other, {"--cart", other / "cart.crt"}, {"-a"});
    EXPECT_EQ(r.status, 1) << "nothing is dumped under a guessed type";
    EXPECT_EQ(access((other / "output.crt").c_str(), F_OK), -1);
}

// An 8 KiB Ultimax ROM with the kernal's jump table is EXOS, one without it
// a game; both certain, and -a dumps each with its own definition.
TEST(IdentifyCli, ExosAndUltimaxAreToldByTheKernalJumpTable) {
    struct Case {
        vboard::CrtContents image;
        const char* evidence;
        const char* type;
        const char* definition;
    };
    vboard::CrtContents game = vboard::synthetic_image(44, 8, 3);
    game.hardware_type = 0;
    std::fill(game.packets[0].data.begin() + 0x1F81, game.packets[0].data.begin() + 0x1FF4, 0xEA);
    const Case cases[] = {
        {vboard::synthetic_image(44, 8, 3),
         "   /ROMH holds the kernal's jump table at $FF81-$FFF3 and its reset vector points into it: a kernal\n",
         "Type: 44 (EXOS), 8 KiB\nConfidence: certain\n", "exos.lua"},
        {game, "   /ROMH holds no kernal jump table at $FF81-$FFF3: not a kernal replacement\n",
         "Type: 0 (Ultimax cartridge), 8 KiB\nConfidence: certain\n", "standard.lua"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testsupport::write_cart(dir, c.image);
        testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-a"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string(c.evidence) + c.type), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.definition), std::string::npos) << r.out;
        EXPECT_EQ(access((dir / "output.crt").c_str(), F_OK), 0) << r.out;
    }
}

// A 16 KiB cartridge whose /ROML shows nothing: like no type.
TEST(IdentifyCli, ACartridgeLikeNoType) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(0, 16, 3);
    std::fill(image.packets[0].data.begin(), image.packets[0].data.begin() + 8192, 0xFF);
    testsupport::write_cart(dir, image);
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-i"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("   /ROML shows nothing (every byte one value); /ROMH shows 8 KiB\n"
                         "Not identified: the cartridge answers like none of the types brindle knows.\n"),
              std::string::npos)
        << r.out;
}

// ROSS's first 16 KiB go for good when identification reaches its second:
// the dump takes them from the reads at power-up, verified like any other.
TEST(IdentifyCli, Ross32TakesItsFirstBankFromThePowerUpReads) {
    TempDir dir;
    std::vector<uint8_t> rom = vboard::random_bytes(32 * 1024, 7);
    dir.write("in.bin", std::string(rom.begin(), rom.end()));
    testsupport::RunResult made =
        testsupport::run_program({CARTCONV, "-q", "-t", "ross", "-i", dir / "in.bin", "-o", dir / "cart.crt"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-a", "-r"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Type: 23 (ROSS), 32 KiB\n"), std::string::npos) << r.out;
    const std::string held = "Dumping chip...\t\ttaken from the reads at power-up.\n";
    size_t first = r.out.find(held);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(held, first + 1), std::string::npos) << "both chips of bank 0:\n" << r.out;
    EXPECT_TRUE(written_rom(dir) == rom) << "the .crt holds the ROM, bank 0 first";
}

// The banks read to tell a wrapping type's size are the dump: each bank and
// the one that repeats it are two reads of one chip, enough for -r.
TEST(IdentifyCli, TheBanksReadForTheSizeAreNotReadAgain) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(19, 64, 3);
    testsupport::write_cart(dir, image);
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-a", "-r"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Dumping chip...\t\ttaken from identification's reads.\n"), 8u) << r.out;
    EXPECT_EQ(count("Verifying chip..."), 0u) << r.out;
    EXPECT_TRUE(written_rom(dir) == vboard::image_bytes(image));
}

// A dirty contact on the board: the right size still, and with -r a dump
// equal to the ROM.
TEST(IdentifyCli, ABadContactGivesTheRightSizeAndDump) {
    TempDir dir;
    vboard::CrtContents image = vboard::synthetic_image(19, 64, 3);
    testsupport::write_cart(dir, image);
    testsupport::RunResult r =
        brindle_on(dir, {"--cart", dir / "cart.crt", "--flaky", "0.001", "--seed", "2"}, {"-a", "-r"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("read again until each settled on one value (a dirty contact?)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Type: 19 (Magic Desk, Domark, HES Australia), 64 KiB\n"), std::string::npos) << r.out;
    EXPECT_TRUE(written_rom(dir) == vboard::image_bytes(image));
}

// A size that cuts a chip to 4 KiB where it holds 8: the run stops and
// writes no image, whether the definition (-s 12, -s 4) or a dump_roml call
// gives the 4 KiB.
TEST(IdentifyCli, AFourKibChipWithTwoHalvesStops) {
    const auto ultimax = [](unsigned kb) {
        for (const vboard::CartType& row : brindle::cart_types())
            if (std::string(row.cartconv) == "ulti") return vboard::synthetic_image(row, kb, 3);
        return vboard::CrtContents{};
    };
    struct Case {
        vboard::CrtContents image;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {vboard::synthetic_image(0, 16, 3), {"-f", "standard.lua", "-s", "12", "-o", "output.crt"}},
        {vboard::synthetic_image(0, 16, 3), {"-f", "standard.lua", "-s", "12", "-r", "-o", "output.crt"}},
        {ultimax(8), {"-f", "standard.lua", "-s", "4", "-o", "output.crt"}},
        {vboard::synthetic_image(0, 8, 3), {"-f", "four.lua", "-o", "output.bin"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("four.lua", "dump_roml(0, 0x8000, 4)\n");
        testsupport::write_cart(dir, c.image);
        testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("the definition gives it 4 KiB, but its two halves differ"), std::string::npos) << r.err;
        EXPECT_EQ(access((dir / "output.crt").c_str(), F_OK), -1);
    }
}

// Identify and dump: the .crt holds what cartconv's .crt of the same ROM
// holds. A case for each way of telling the size and each family of
// definitions; every registered type and size with BRINDLE_SWEEP=1 in the
// environment.
struct DumpCase {
    const vboard::CartType* row;
    unsigned size_kb;
    std::string name;
};
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

std::vector<DumpCase> dump_cases() {
    const bool sweep = std::getenv("BRINDLE_SWEEP") != nullptr;
    const std::set<std::string> representative = {"normal_12k", "ulti_16k", "ar5_32k", "rr_64k", "ocean_128k",
                                                  "md_32k", "fc3_64k", "ss5_64k", "comal_64k", "ross_16k", "ks_24k",
                                                  "epyx_8k"};
    std::vector<DumpCase> cases;
    for (const vboard::CartType& row : brindle::cart_types()) {
        // Types that behave like others are dumped once a person has told them apart.
        if (row.type == 28 || row.type == 44 || row.type == 55) continue;
        for (unsigned kb : row.sizes_kb) {
            if (row.type == 0 && kb == 8) continue;
            std::string name = std::string(row.cartconv) + "_" + std::to_string(kb) + "k";
            if (sweep || representative.count(name)) cases.push_back({&row, kb, name});
        }
    }
    return cases;
}

class IdentifyAndDump : public testing::TestWithParam<DumpCase> {};

TEST_P(IdentifyAndDump, CrtEqualsCartconvs) {
    const DumpCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> rom = vboard::random_bytes(c.size_kb * 1024, c.size_kb + c.row->type * 3);
    if (c.row->type == 44) vboard::add_kernal_jump_table(rom);
    dir.write("in.bin", std::string(rom.begin(), rom.end()));
    testsupport::RunResult made =
        testsupport::run_program({CARTCONV, "-q", "-t", c.row->cartconv, "-i", dir / "in.bin", "-o", dir / "cart.crt"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-a"});
    std::string out = after_banner(r.out);
    const bool likely = out.find("Confidence: likely\n") != std::string::npos;
    // Only likely (only_likely): -a stops with the command that
    // dumps it, which a person who knows the cartridge runs.
    if (testsupport::only_likely(*c.row, c.size_kb, true)) {
        ASSERT_TRUE(likely) << out;
        ASSERT_EQ(r.status, 1) << out << r.err;
        ASSERT_NE(out.find("Nothing dumped: -a dumps only a certain result. If you know the cartridge is of this "
                           "type, run the command above.\n"),
                  std::string::npos)
            << out;
        ASSERT_EQ(access((dir / "output.crt").c_str(), F_OK), -1) << "nothing written";
        const std::string given = "Dump it with: brindle ";
        size_t at = out.find(given);
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(at + given.size(), out.find(" -o ", at) - at - given.size());
        std::vector<std::string> args;
        for (size_t from = 0; from <= line.size();) {
            size_t end = std::min(line.find(' ', from), line.size());
            args.push_back(line.substr(from, end - from));
            from = end + 1;
        }
        args.insert(args.end(), {"-o", "output.crt"});
        TempDir again;  // a board of its own
        std::vector<uint8_t> cart = testsupport::read_bytes(dir / "cart.crt");
        again.write("cart.crt", std::string(cart.begin(), cart.end()));
        r = brindle_on(again, {"--cart", again / "cart.crt"}, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("arning: "), std::string::npos) << "no broken line found in random contents\n" << r.out;
        std::vector<uint8_t> written = testsupport::read_bytes(again / "output.crt");
        dir.write("output.crt", std::string(written.begin(), written.end()));
    } else {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_LT(out.find("Confidence: certain\n"), out.find("Reading GAME  state...")) << out;
        EXPECT_NE(out.find("/definitions/"), std::string::npos)
            << "the definition from the definitions folder:\n" << out;
        EXPECT_EQ(out.find("arning: "), std::string::npos) << "no broken line found in random contents\n" << out;
    }

    brindle::CrtContents ours, theirs;
    std::string why;
    ASSERT_TRUE(brindle::decode_crt(testsupport::read_bytes(dir / "output.crt"), ours, why)) << why;
    ASSERT_TRUE(brindle::decode_crt(testsupport::read_bytes(dir / "cart.crt"), theirs, why)) << why;
    EXPECT_EQ(ours.hardware_type, theirs.hardware_type);
    EXPECT_EQ(ours.exrom, theirs.exrom);
    EXPECT_EQ(ours.game, theirs.game);
    ASSERT_EQ(ours.packets.size(), theirs.packets.size());
    for (size_t i = 0; i < ours.packets.size(); ++i) {
        EXPECT_EQ(ours.packets[i].chip_type, theirs.packets[i].chip_type) << "packet " << i;
        EXPECT_EQ(ours.packets[i].bank, theirs.packets[i].bank) << "packet " << i;
        EXPECT_EQ(ours.packets[i].address, theirs.packets[i].address) << "packet " << i;
        EXPECT_TRUE(ours.packets[i].data == theirs.packets[i].data) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, IdentifyAndDump, testing::ValuesIn(dump_cases()),
                         [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

}  // namespace
