// Identification of every registered type and size: against the models
// directly (every variant, fast), through the firmware on the simulated
// board (what the models record), and through brindle on brindle-vboard
// (identify-and-dump against cartconv's own .crt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

#include "board.h"
#include "board_prober.h"
#include "cart_file.h"
#include "crt.h"
#include "crt_image.h"
#include "identify.h"
#include "monitor_protocol.h"
#include "process.h"
#include "rom_cartridge.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "models/registry.h"
#include "virtual_board.h"

namespace {

using brindle::Confidence;
using brindle::Identification;
using brindle::IoOp;
using testsupport::TempDir;

// The board's operations carried out on a model directly, as the firmware
// carries them out: a chip read with its select low and A0-A12 counting, a
// strobe with both ROM selects high.
class ModelProber : public brindle::Prober {
public:
    // flip_rate: a bad contact, flipping one bit of a read byte with this
    // probability.
    explicit ModelProber(vboard::Cartridge& cart, double flip_rate = 0, uint32_t seed = 1)
        : cart_(cart), flip_rate_(flip_rate), random_(seed) {}
    // Each operation takes a millisecond, as a monitor command does at least.
    bool lines(int& game, int& exrom) override {
        pass_time({});
        game = cart_.game();
        exrom = cart_.exrom();
        return true;
    }
    bool chip(bool romh, std::vector<uint8_t>& bytes) override {
        bytes.resize(monitor::CHIP_SIZE);
        vboard::PortLines l;
        l.roml = !romh;
        l.romh = romh;
        pass_time(l);
        for (uint16_t a = 0; a < monitor::CHIP_SIZE; ++a) {
            l.address = a;
            bytes[a] = cart_.read(l).value_or(0xFF);
            if (flip_rate_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < flip_rate_)
                bytes[a] = static_cast<uint8_t>(bytes[a] ^ (1u << (random_() % 8)));
        }
        pass_time({});
        return true;
    }
    bool io(const IoOp& op) override {
        ops.push_back(op);
        std::optional<uint8_t> data;
        if (op.value >= 0) data = static_cast<uint8_t>(op.value);
        pass_time({});
        cart_.io_strobe({(op.address & 0x100) != 0, static_cast<uint8_t>(op.address), op.value >= 0, data});
        return true;
    }
    std::vector<IoOp> ops;

private:
    void pass_time(const vboard::PortLines& lines) {
        now_ns_ += 1000000;
        cart_.at(now_ns_, lines);
    }
    vboard::Cartridge& cart_;
    uint64_t now_ns_ = 0;
    double flip_rate_;
    std::mt19937 random_;
};

// Types the board's operations cannot tell apart: each set of types' table
// rows (cartconv's name, size) and the (type, size) candidates it gives.
struct Alike {
    std::set<std::pair<std::string, unsigned>> rows;
    std::set<std::pair<int, unsigned>> candidates;
    bool halves_repeat_only = false;  // only when the ROM's second half repeats its first
};
const Alike ALIKE[] = {
    // Plain 8 KiB and Mikro Assembler, and the banked types on the same
    // lines whose other banks may all hold the same 8 KiB (Fun Play, C64
    // Game System, Dinamic, Silverrock, RGCD).
    {{{"normal", 8}, {"mikro", 8}}, {{0, 8}, {7, 128}, {15, 512}, {17, 128}, {28, 8}, {55, 128}, {57, 64}}},
    // Ultimax 8 KiB and EXOS.
    {{{"ulti", 8}, {"exos", 8}}, {{0, 8}, {44, 8}}},
    // Silverrock, and a Fun Play whose banks 8-15 repeat 0-7: no probe
    // writes $08 to $DE00 (bank 1 on a Fun Play, bank 0 on a Silverrock).
    {{{"silver", 128}}, {{7, 128}, {55, 128}}},
    {{{"fp", 128}}, {{7, 128}, {55, 128}}, true},
};

// Bank fields that wrap, so that a ROM whose second half repeats its first
// is the smaller cartridge: Final Cartridge III, Ocean, Magic Desk, Super
// Snapshot V5, ROSS.
const std::set<int> WRAPPING = {3, 5, 19, 20, 23};

enum class Variant { random, upper_equal, repeated_bank, blank_bank, erased_top };
const char* variant_name(Variant v) {
    switch (v) {
    case Variant::random: return "random";
    case Variant::upper_equal: return "upper_equal";
    case Variant::repeated_bank: return "repeated_bank";
    case Variant::blank_bank: return "blank_bank";
    default: return "erased_top";
    }
}

struct Case {
    const vboard::CartType* row;
    unsigned size_kb;
    std::string name;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The image for a row of the types' table and size in a variant, or none when the
// variant does not apply to it.
std::optional<vboard::CrtContents> image_for(const vboard::CartType& row, unsigned size_kb, Variant variant,
                                          uint32_t seed) {
    vboard::CrtContents image = vboard::synthetic_image(row, size_kb, seed);
    auto& chips = image.packets;
    size_t n = chips.size();
    bool uniform = std::all_of(chips.begin(), chips.end(),
                               [&](const vboard::CrtPacket& x) { return x.data.size() == chips[0].data.size(); });
    switch (variant) {
    case Variant::random: return image;
    case Variant::upper_equal:
        if (n < 4 || n % 2 || !uniform) return std::nullopt;
        for (size_t i = n / 2; i < n; ++i) chips[i].data = chips[i - n / 2].data;
        return image;
    case Variant::repeated_bank:
        if (n < 4 || !uniform) return std::nullopt;
        chips[n / 2 + 1].data = chips[n / 2].data;
        return image;
    case Variant::blank_bank:
        if (n < 4 || !uniform) return std::nullopt;
        std::fill(chips[n / 2 + 1].data.begin(), chips[n / 2 + 1].data.end(), 0xFF);
        return image;
    case Variant::erased_top:
        if (row.type != 32) return std::nullopt;
        for (size_t i = n / 2 - 6; i < n; ++i) std::fill(chips[i].data.begin(), chips[i].data.end(), 0xFF);
        return image;
    }
    return std::nullopt;
}

// The size the cartridge has as its behaviour shows it: for a wrapping bank
// field, the smallest size the type comes in that the ROM repeats with.
unsigned expected_size(const vboard::CartType& row, unsigned size_kb, const vboard::CrtContents& image) {
    if (!WRAPPING.count(row.type)) return size_kb;
    std::vector<uint8_t> rom = vboard::image_bytes(image);
    std::vector<unsigned> sizes = row.sizes_kb;
    std::sort(sizes.begin(), sizes.end());
    for (unsigned kb : sizes) {
        size_t s = kb * 1024;
        bool repeats = true;
        for (size_t i = s; repeats && i < rom.size(); ++i) repeats = rom[i] == rom[i - s];
        if (repeats) return kb;
    }
    return size_kb;
}

std::vector<Case> every_case() {
    std::vector<Case> cases;
    for (const vboard::CartType& row : brindle::cart_types())
        for (unsigned kb : row.sizes_kb)
            cases.push_back({&row, kb, std::string(row.cartconv) + "_" + std::to_string(kb) + "k"});
    return cases;
}

// What identification must give for a cartridge of this row of the types' table and
// size.
void check_result(const Identification& r, const vboard::CartType& row, unsigned size_kb, const std::string& what,
                  bool halves_repeat = false) {
    std::string evidence;
    for (const std::string& line : r.evidence) evidence += "\n  " + line;
    for (const Alike& alike : ALIKE) {
        if (!alike.rows.count({row.cartconv, size_kb}) || (alike.halves_repeat_only && !halves_repeat)) continue;
        ASSERT_EQ(r.confidence, Confidence::ambiguous) << what << evidence;
        std::set<std::pair<int, unsigned>> got;
        for (const brindle::TypeRow* candidate : r.candidates) got.insert({candidate->type, candidate->sizes_kb.front()});
        std::string names;
        for (const auto& [type, kb] : got) names += " " + std::to_string(type) + "/" + std::to_string(kb);
        EXPECT_TRUE(got == alike.candidates) << what << ": other candidates:" << names << evidence;
        return;
    }
    // Only likely: an idle Epyx FastLoad shows both lines high, as a
    // cartridge that came up or was left switched off would; a plain 16 KiB
    // or Ultimax 16 KiB cartridge reads as a Final Cartridge III or Super
    // Games whose register an earlier run locked; a 16 KiB ROSS as a 32 KiB
    // one an earlier run switched to its second half.
    const bool likely = row.type == 10 || (row.type == 0 && size_kb >= 12) || (row.type == 23 && size_kb == 16);
    const Confidence confidence = likely ? Confidence::likely : Confidence::certain;
    ASSERT_EQ(r.confidence, confidence) << what << evidence;
    ASSERT_EQ(r.candidates.size(), 1u) << what;
    EXPECT_EQ(r.candidates[0]->type, row.type) << what << evidence;
    EXPECT_EQ(r.size_kb, size_kb) << what << evidence;
}

class IdentifyModel : public testing::TestWithParam<Case> {};

TEST_P(IdentifyModel, TypeAndSizeOfEveryVariant) {
    const Case& c = GetParam();
    for (Variant v : {Variant::random, Variant::upper_equal, Variant::repeated_bank, Variant::blank_bank,
                      Variant::erased_top})
        for (uint32_t seed : {1u, 2u}) {
            std::optional<vboard::CrtContents> image = image_for(*c.row, c.size_kb, v, seed);
            if (!image) break;
            std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(*image);
            ModelProber prober(*cart);
            Identification r;
            ASSERT_TRUE(brindle::identify(prober, r));
            check_result(r, *c.row, expected_size(*c.row, c.size_kb, *image),
                         c.name + " " + variant_name(v) + " seed " + std::to_string(seed), v == Variant::upper_equal);
        }
}

// A dirty contact flips a bit in one byte of a thousand read: the type and
// size come out the same (the bytes a comparison finds different are read
// again until they read one value twice).
TEST_P(IdentifyModel, ThroughABadContact) {
    const Case& c = GetParam();
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::optional<vboard::CrtContents> image = image_for(*c.row, c.size_kb, Variant::random, seed);
        std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(*image);
        ModelProber prober(*cart, 1e-3, seed);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r));
        check_result(r, *c.row, c.size_kb, c.name + " seed " + std::to_string(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, IdentifyModel, testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Cartridges no row of the types' table makes: what identification says of them.
TEST(IdentifyModel, CartridgesOutsideTheRegistry) {
    const testsupport::Chip rom = vboard::random_bytes(monitor::CHIP_SIZE, 4), blank(monitor::CHIP_SIZE, 0xFF);
    struct HandMade {
        const char* what;
        std::unique_ptr<testsupport::RomCartridge> cart;
        Confidence confidence;
        int type;  // of the one candidate; -1: none
    };
    HandMade cases[] = {
        {"an empty slot", std::make_unique<testsupport::RomCartridge>(std::nullopt, std::nullopt, true, true),
         Confidence::empty, -1},
        // An idle Epyx FastLoad, or any cartridge that came up switched off.
        {"both lines high, /ROML answering", std::make_unique<testsupport::RomCartridge>(rom, std::nullopt, true, true),
         Confidence::likely, 10},
        {"16 KiB lines, /ROML blank", testsupport::make_16k(blank, rom), Confidence::unknown, -1},
        {"8 KiB lines, two different chips", std::make_unique<testsupport::RomCartridge>(rom, vboard::random_bytes(monitor::CHIP_SIZE, 5), true, false),
         Confidence::unknown, -1},
    };
    for (HandMade& c : cases) {
        ModelProber prober(*c.cart);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r));
        EXPECT_EQ(r.confidence, c.confidence) << c.what;
        std::vector<int> types;
        for (const brindle::TypeRow* row : r.candidates) types.push_back(row->type);
        EXPECT_EQ(types, c.type < 0 ? std::vector<int>{} : std::vector<int>{c.type}) << c.what;
        EXPECT_TRUE(prober.ops.empty()) << c.what << ": nothing to tell apart, nothing strobed";
    }
}

// The image with its ROM (the chips one after another) changed by edit.
vboard::CrtContents with_rom(vboard::CrtContents image, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> rom = vboard::image_bytes(image);
    edit(rom);
    size_t at = 0;
    for (vboard::CrtPacket& p : image.packets) {
        std::copy(rom.begin() + static_cast<long>(at), rom.begin() + static_cast<long>(at + p.data.size()),
                  p.data.begin());
        at += p.data.size();
    }
    return image;
}
// Banks [from, to) of bank_kb each repeat the banks period below them.
std::function<void(std::vector<uint8_t>&)> repeat(unsigned bank_kb, unsigned from, unsigned to, unsigned period) {
    return [=](std::vector<uint8_t>& rom) {
        const size_t bank = bank_kb * 1024;
        for (size_t i = from * bank; i < to * bank; ++i) rom[i] = rom[i - period * bank];
    };
}

// Reads that another type, size or state of a registered cartridge also
// gives are never "certain": repeated content, a bank register that never
// changed what a chip shows, registers an earlier run left set, and a
// contact bad enough to leave comparisons undecided. Each case: the image,
// strobes an earlier run made, the contact, and what identification may
// say (certain only of the cartridge's own type and size).
TEST(IdentifyModel, CertainOnlyWhenNothingElseFits) {
    const auto ultimax = [](unsigned kb) {
        for (const vboard::CartType& row : brindle::cart_types())
            if (std::string(row.cartconv) == "ulti") return vboard::synthetic_image(row, kb, 2);
        return vboard::CrtContents{};
    };
    const auto same_rom = [](std::vector<uint8_t>& rom) {
        std::copy(rom.begin(), rom.begin() + 8192, rom.begin() + 8192);
    };
    struct Fault {
        const char* what;
        vboard::CrtContents image;
        int type;
        unsigned size_kb;
        std::vector<IoOp> earlier;  // strobes an earlier run made
        Confidence confidence;      // what it must say
    };
    const Fault faults[] = {
        {"Magic Desk 128 KiB, banks 4-7 repeating 0-3", with_rom(vboard::synthetic_image(19, 128, 1), repeat(8, 4, 8, 4)),
         19, 128, {}, Confidence::certain},
        {"Magic Desk 1 MiB, banks 4-7 repeating 0-3", with_rom(vboard::synthetic_image(19, 1024, 1), repeat(8, 4, 8, 4)),
         19, 1024, {}, Confidence::certain},
        {"Ocean 512 KiB, banks 16-31 repeating 0-15",
         with_rom(vboard::synthetic_image(5, 512, 1), repeat(8, 16, 32, 16)), 5, 512, {}, Confidence::certain},
        {"Final Cartridge III 256 KiB, banks 4-7 repeating 0-3",
         with_rom(vboard::synthetic_image(3, 256, 1), repeat(16, 4, 8, 4)), 3, 256, {}, Confidence::certain},
        {"Magic Desk 32 KiB twice over in 64 KiB", with_rom(vboard::synthetic_image(19, 64, 1), repeat(8, 4, 8, 4)), 19,
         32, {}, Confidence::certain},
        {"plain 16 KiB, /ROMH the same as /ROML", with_rom(vboard::synthetic_image(0, 16, 1), same_rom), 0, 16, {},
         Confidence::ambiguous},
        {"Kingsoft, /ROMH the same as /ROML", with_rom(vboard::synthetic_image(54, 24, 1), same_rom), 54, 24, {},
         Confidence::certain},
        {"RGCD 64 KiB holding 16 KiB four times", with_rom(vboard::synthetic_image(57, 64, 1), repeat(8, 2, 8, 2)), 57,
         64, {}, Confidence::ambiguous},
        {"Comal-80, bank 1 the same as bank 0", with_rom(vboard::synthetic_image(21, 64, 1), repeat(16, 1, 2, 1)), 21,
         64, {}, Confidence::certain},
        {"Final Cartridge III, register hidden", vboard::synthetic_image(3, 64, 1), 3, 64, {{0xDFFF, 0x80}},
         Confidence::likely},
        {"Super Games, register locked", vboard::synthetic_image(8, 64, 1), 8, 64, {{0xDF00, 0x08}},
         Confidence::likely},
        {"ROSS 32 KiB switched to its second half", vboard::synthetic_image(23, 32, 1), 23, 32, {{0xDE00, -1}},
         Confidence::likely},
        {"Magic Desk switched off", vboard::synthetic_image(19, 64, 1), 19, 64, {{0xDE00, 0x80}}, Confidence::likely},
        {"RGCD switched off", vboard::synthetic_image(57, 64, 1), 57, 64, {{0xDE00, 0x08}}, Confidence::likely},
        {"Ultimax 16 KiB, both halves alike", with_rom(ultimax(16), same_rom), 0, 16, {}, Confidence::likely},
    };
    for (const Fault& f : faults) {
        std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(f.image);
        ModelProber prober(*cart);
        for (const IoOp& op : f.earlier) prober.io(op);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r));
        std::string evidence;
        for (const std::string& line : r.evidence) evidence += "\n  " + line;
        for (const std::string& line : r.doubts) evidence += "\n  not certain: " + line;
        EXPECT_EQ(r.confidence, f.confidence) << f.what << evidence;
        if (r.confidence == Confidence::certain) {
            EXPECT_EQ(r.candidates[0]->type, f.type) << f.what << evidence;
            EXPECT_EQ(r.size_kb, f.size_kb) << f.what << evidence;
        }
        bool among = false;
        for (const brindle::TypeRow* row : r.candidates) among |= row->type == f.type;
        EXPECT_TRUE(among || !f.earlier.empty()) << f.what << ": the cartridge's own type among the candidates"
                                                 << evidence;
    }
}

// Through a contact that flips a bit in up to one byte of 200: whatever
// identification says of a Magic Desk or an Ocean cartridge, it is never
// certain of another type or size.
TEST(IdentifyModel, NeverCertainOfAWrongAnswerThroughABadContact) {
    struct Cart {
        int type;
        unsigned size_kb;
    };
    int certain = 0, runs = 0;
    for (Cart c : {Cart{19, 128}, Cart{5, 128}})
        for (double rate : {2e-3, 3e-3, 5e-3})
            for (uint32_t seed = 1; seed <= 12; ++seed) {
                std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(vboard::synthetic_image(c.type, c.size_kb, seed));
                ModelProber prober(*cart, rate, seed);
                Identification r;
                ASSERT_TRUE(brindle::identify(prober, r));
                ++runs;
                if (r.confidence != Confidence::certain) continue;
                ++certain;
                std::string evidence;
                for (const std::string& line : r.evidence) evidence += "\n  " + line;
                std::string what = std::to_string(c.type) + "/" + std::to_string(c.size_kb) + " at " +
                                   std::to_string(rate) + " seed " + std::to_string(seed);
                EXPECT_EQ(r.candidates[0]->type, c.type) << what << evidence;
                EXPECT_EQ(r.size_kb, c.size_kb) << what << evidence;
            }
    // Most runs are still certain (and right): the contact leaves few comparisons undecided.
    EXPECT_GT(certain, runs / 2);
}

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

TEST(IdentifyCli, ExosAndUltimaxAreAmbiguous) {
    TempDir dir;
    testsupport::write_cart(dir, vboard::synthetic_image(44, 8, 3));
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-i"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Type: ambiguous; the cartridge behaves like each of these:\n"
                         "   0 (Ultimax cartridge), 8 KiB: an Ultimax game"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   44 (EXOS), 8 KiB: an EXOS kernal replacement"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      brindle -f exos.lua -o cartridge.crt "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Confidence: ambiguous\nTheir chips are read alike; choose by what the cartridge is"),
              std::string::npos)
        << r.out;
    TempDir other;
    testsupport::write_cart(other, vboard::synthetic_image(44, 8, 3));
    r = brindle_on(other, {"--cart", other / "cart.crt"}, {"-a"});
    EXPECT_EQ(r.status, 1) << "nothing is dumped under a guessed type";
    EXPECT_EQ(access((other / "output.crt").c_str(), F_OK), -1);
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
    dir.write("in.bin", std::string(rom.begin(), rom.end()));
    testsupport::RunResult made =
        testsupport::run_program({CARTCONV, "-q", "-t", c.row->cartconv, "-i", dir / "in.bin", "-o", dir / "cart.crt"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    testsupport::RunResult r = brindle_on(dir, {"--cart", dir / "cart.crt"}, {"-a"});
    std::string out = after_banner(r.out);
    const bool likely = out.find("Confidence: likely\n") != std::string::npos;
    // Only likely (see check_result): -a stops with the command that
    // dumps it, which a person who knows the cartridge runs.
    if (c.row->type == 10 || (c.row->type == 0 && c.size_kb >= 12) || (c.row->type == 23 && c.size_kb == 16)) {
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
