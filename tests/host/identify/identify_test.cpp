// Identification against the cartridge models directly, without the
// firmware: every registered type and size in every variant of its ROM,
// through a bad contact, cartridges no row of the types' table makes, and
// the states and contents that leave it short of certain. (Through the
// firmware and through brindle on brindle-vboard:
// tests/e2e/board_identify_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "collection.h"
#include "collection_match.h"
#include "known_settle.h"
#include "crt.h"
#include "identify.h"
#include "identify_expect.h"
#include "identify_run.h"
#include "standin.h"
#include "monitor_protocol.h"
#include "rom_cartridge.h"
#include "synthetic.h"
#include "models/registry.h"

namespace {

using brindle::Confidence;
using brindle::Identification;
using brindle::IoOp;
using testsupport::Case;
using testsupport::check_result;

// The board's operations carried out on a model directly, as the firmware
// carries them out: a chip read with its select low and A0-A12 counting, a
// strobe with both ROM selects high.
class ModelProber : public brindle::Prober {
public:
    // flip_rate: a bad contact, flipping one bit of a read byte with this
    // probability.
    // record_and_io_read: as a firmware that keeps the power-up record and
    // reads the I/O area (the cartridge was plugged in before the board).
    explicit ModelProber(vboard::Cartridge& cart, double flip_rate = 0, uint32_t seed = 1,
                         bool record_and_io_read = true)
        : cart_(cart), flip_rate_(flip_rate), random_(seed), new_firmware_(record_and_io_read) {}
    bool power_up_record(brindle::PowerUpRecord& record) override {
        record = brindle::PowerUpRecord();
        record.kept = new_firmware_;
        for (const IoOp& op : ops)
            if (std::find(record.accesses.begin(), record.accesses.end(), op) == record.accesses.end())
                record.accesses.push_back(op);
        return true;
    }
    bool io_read(uint16_t address, int& value) override {
        value = -1;
        if (!new_firmware_) return true;
        vboard::PortLines l;
        l.address = address & 0xFF;
        l.io1 = !(address & 0x100);
        l.io2 = !l.io1;
        pass_time(l);
        value = cart_.read(l).value_or(0xFF);
        ops.push_back({address, -1});
        cart_.io_strobe({l.io2, static_cast<uint8_t>(address), false, std::nullopt});
        pass_time({});
        return true;
    }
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
        // The select rises at the chip's top, A12 high, as the board leaves it.
        vboard::PortLines released;
        released.address = monitor::CHIP_SIZE - 1;
        pass_time(released);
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
    bool new_firmware_;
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

class IdentifyModel : public testing::TestWithParam<Case> {};

TEST_P(IdentifyModel, TypeAndSizeOfEveryVariant) {
    const Case& c = GetParam();
    for (Variant v : {Variant::random, Variant::upper_equal, Variant::repeated_bank, Variant::blank_bank,
                      Variant::erased_top})
        for (uint32_t seed : {1u, 2u})
            for (bool record_and_io_read : {true, false}) {
                std::optional<vboard::CrtContents> image = image_for(*c.row, c.size_kb, v, seed);
                if (!image) break;
                std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(*image);
                ModelProber prober(*cart, 0, 1, record_and_io_read);
                Identification r;
                ASSERT_TRUE(brindle::identify(prober, r));
                check_result(r, *c.row, expected_size(*c.row, c.size_kb, *image),
                             c.name + " " + variant_name(v) + " seed " + std::to_string(seed) +
                                 (record_and_io_read ? "" : " (older firmware)"),
                             v == Variant::upper_equal, record_and_io_read);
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

// brindle -i, then -a, on one power-up: the second run sees the first
// one's strobes in the record, and says what the first said, but where
// the first left a switch only a power cycle undoes.
TEST_P(IdentifyModel, TwiceOnOnePowerUp) {
    const Case& c = GetParam();
    std::optional<vboard::CrtContents> image = image_for(*c.row, c.size_kb, Variant::random, 1);
    std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(*image);
    ModelProber prober(*cart);
    Identification first, second;
    ASSERT_TRUE(brindle::identify(prober, first));
    if (first.power_cycle) return;
    ASSERT_TRUE(brindle::identify(prober, second));
    std::string evidence;
    for (const std::string& line : second.evidence) evidence += "\n  " + line;
    for (const std::string& line : second.doubts) evidence += "\n  not certain: " + line;
    EXPECT_EQ(second.confidence, first.confidence) << c.name << evidence;
    ASSERT_EQ(second.candidates.size(), first.candidates.size()) << c.name;
    if (!first.candidates.empty()) {
        EXPECT_EQ(second.candidates[0], first.candidates[0]) << c.name;
    }
    EXPECT_EQ(second.size_kb, first.size_kb) << c.name;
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
        bool wrote = false;
        for (const IoOp& op : prober.ops) wrote |= op.value >= 0;
        EXPECT_FALSE(wrote) << c.what << ": nothing to tell apart, nothing written (the I/O area may be read)";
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
        {"Ultimax 16 KiB, both halves alike", with_rom(ultimax(16), same_rom), 0, 16, {}, Confidence::certain},
        {"plain 16 KiB after an earlier write of $DFFF without bit 7", vboard::synthetic_image(0, 16, 1), 0, 16,
         {{0xDFFF, 0x70}, {0xDF00, 0x04}}, Confidence::certain},
        {"plain 16 KiB after an earlier write of $DF00 with bit 3", vboard::synthetic_image(0, 16, 1), 0, 16,
         {{0xDF00, 0x0C}}, Confidence::likely},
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

// A known image settles a type only where everything the cartridge showed
// fits it: its chips at power-up, and what each probe showed of its banks.
// Otherwise it is named and changes nothing. The cartridges identification
// leaves open: a Silverrock 128, ambiguous with a Fun Play whose banks 8-15
// repeat 0-7, and a plain 16 KiB cartridge on a board whose firmware keeps
// no power-up record, only likely. A plain 8 KiB and an EXOS cartridge are
// certain, by walking their look-alikes' banks and by the kernal in /ROMH;
// with those look-alikes put back among the candidates by hand, they show
// what each probe and each chip at power-up rules out.
TEST(IdentifyModel, KnownImagesSettleOnlyWhatTheyProve) {
    auto row_of = [](const std::string& cartconv, unsigned kb) {
        for (const brindle::TypeRow& row : brindle::type_table())
            if (row.cartconv == cartconv && (kb == 0 || row.sizes_kb.front() == kb)) return &row;
        ADD_FAILURE() << "no row " << cartconv << " " << kb;
        return static_cast<const brindle::TypeRow*>(nullptr);
    };
    const vboard::CrtContents plain = vboard::synthetic_image(0, 8, 3);
    const std::vector<uint8_t> rom(plain.packets[0].data.begin(), plain.packets[0].data.end());
    // An RGCD image whose bank 0 is the plain cartridge's ROM; its other
    // banks random, or each a copy of bank 0.
    auto rgcd = [&](bool copies) {
        vboard::CrtContents image = vboard::synthetic_image(57, 64, 9);
        for (size_t b = 0; b < image.packets.size(); ++b)
            if (b == 0 || copies) image.packets[b].data = rom;
        return image;
    };
    // An Ultimax image of 16 KiB whose /ROMH is the cartridge's and whose
    // /ROML holds data the cartridge does not show.
    const vboard::CrtContents exos = vboard::synthetic_image(44, 8, 4);
    vboard::CrtContents ultimax16;
    for (const vboard::CartType& row : brindle::cart_types())
        if (std::string(row.cartconv) == "ulti") ultimax16 = vboard::synthetic_image(row, 16, 5);
    for (vboard::CrtPacket& p : ultimax16.packets)
        if (p.address >= 0xA000) p.data = exos.packets[0].data;
    vboard::CrtContents exos_as_ultimax = exos;
    exos_as_ultimax.hardware_type = 0;

    const vboard::CrtContents silver = vboard::synthetic_image(55, 128, 3);
    vboard::CrtContents silver_as_fun_play = silver, silver_copies = silver;
    silver_as_fun_play.hardware_type = 7;
    for (vboard::CrtPacket& p : silver_copies.packets) p.data = silver.packets[0].data;
    const vboard::CrtContents plain16 = vboard::synthetic_image(0, 16, 3);
    // The plain 16 KiB cartridge's /ROML alone as an 8 KiB image, and its
    // /ROMH with another /ROML (its one chip holds /ROML, then /ROMH).
    ASSERT_EQ(plain16.packets.size(), 1u);
    ASSERT_EQ(plain16.packets[0].data.size(), 0x4000u);
    vboard::CrtContents plain16_roml = plain, plain16_romh = plain16;
    std::copy_n(plain16.packets[0].data.begin(), 0x2000, plain16_roml.packets[0].data.begin());
    std::copy(silver.packets[1].data.begin(), silver.packets[1].data.end(), plain16_romh.packets[0].data.begin());

    struct Case {
        const char* what;
        vboard::CrtContents cartridge;
        bool record;  // the board's firmware keeps the power-up record
        // Rows put back among the candidates (cartconv and size; 0: any),
        // leaving it ambiguous; none: as identification left it.
        std::vector<std::pair<std::string, unsigned>> reopened;
        vboard::CrtContents image;
        int settled;  // the type it settles; -1: none
        const char* evidence;
    };
    const Case cases[] = {
        {"the same ROM, of a type the cartridge may be", silver, true, {}, silver, 55, "its type settles it"},
        {"the same ROM, of a cartridge only likely", plain16, false, {}, plain16, 0, "its type settles it"},
        {"the ROM mislabelled as another type the cartridge may be", silver, true, {}, silver_as_fun_play, 7,
         "its type settles it"},
        {"a Silverrock whose banks all read as bank 0, where /ROML changed", silver, true, {}, silver_copies, -1,
         "/ROML changed, where the image's other banks hold its bank 0: it settles nothing"},
        {"an image without the /ROMH the cartridge shows", plain16, false, {}, plain16_roml, -1,
         "/ROMH showed other bytes at power-up than its bank 0: it settles nothing"},
        {"an image of the cartridge's /ROMH with another /ROML", plain16, false, {}, plain16_romh, -1,
         "/ROML showed other bytes at power-up than its bank 0: it settles nothing"},
        {"the plain ROM", plain, true, {{"rgcd", 0}}, plain, 0, "its type settles it"},
        {"an RGCD whose bank 1 differs, where /ROML read as before", plain, true, {{"rgcd", 0}}, rgcd(false), -1,
         "/ROML read as before, where the image's other banks differ from its bank 0: it settles nothing"},
        {"an RGCD whose banks all read as bank 0", plain, true, {{"rgcd", 0}}, rgcd(true), 57, "its type settles it"},
        {"an Ultimax image with /ROML where the cartridge shows none", exos, true, {{"ulti", 8}}, ultimax16, -1,
         "/ROML showed other bytes at power-up than its bank 0: it settles nothing"},
        {"the EXOS ROM mislabelled as another type the cartridge may be", exos, true, {{"ulti", 8}}, exos_as_ultimax, 0,
         "its type settles it"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(c.cartridge);
        ModelProber prober(*cart, 0, 1, c.record);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r)) << c.what;
        if (!c.reopened.empty()) {
            ASSERT_EQ(r.confidence, Confidence::certain) << c.what;
            r.confidence = Confidence::ambiguous;
            r.size_kb = 0;
            for (const auto& [cartconv, kb] : c.reopened) r.candidates.push_back(row_of(cartconv, kb));
        }
        const Confidence before = r.confidence;
        ASSERT_TRUE(before == Confidence::ambiguous || before == Confidence::likely) << c.what;
        brindle::Collection known;
        known.images.push_back({"known.crt", "", false, brindle::crt_print(c.image)});
        brindle::settle_by_known(known, r);
        std::string evidence;
        for (const std::string& line : r.evidence) evidence += "\n  " + line;
        EXPECT_NE(evidence.find(c.evidence), std::string::npos) << c.what << evidence;
        if (c.settled < 0) {
            EXPECT_EQ(r.confidence, before) << c.what << evidence;
        } else {
            EXPECT_EQ(r.confidence, Confidence::certain) << c.what << evidence;
            ASSERT_EQ(r.candidates.size(), 1u) << c.what;
            EXPECT_EQ(r.candidates.front()->type, c.settled) << c.what << evidence;
        }
    }
}

// The banks identification read for the size, and the size they told,
// against a known image: a Magic Desk left only likely (as by a contact
// that left a comparison undecided).
TEST(IdentifyModel, KnownImagesHoldEveryBankIdentificationRead) {
    const brindle::TypeRow* md = nullptr;
    for (const brindle::TypeRow& row : brindle::type_table())
        if (std::string(row.cartconv) == "md") md = &row;
    ASSERT_NE(md, nullptr);
    const vboard::CrtContents image = vboard::synthetic_image(19, 64, 6);
    auto bank = [&](size_t b) { return std::vector<uint8_t>(image.packets[b].data.begin(), image.packets[b].data.end()); };
    struct Case {
        const char* what;
        unsigned size_kb;   // told by the banks
        int other_bank;     // read otherwise than the image holds it; -1: none
        const char* evidence;
    };
    const Case cases[] = {
        {"every bank as the image holds it", 64, -1, "its type settles it"},
        {"bank 5 otherwise", 64, 5, "bank 5 on /ROML read otherwise than the image holds it: it settles nothing"},
        {"a size the banks told otherwise", 32, -1, "the banks showed 32 KiB, the image holds 64 KiB: it settles nothing"},
    };
    for (const Case& c : cases) {
        Identification r;
        r.confidence = Confidence::likely;
        r.candidates = {md};
        r.size_kb = c.size_kb;
        r.roml_at_power_up = bank(0);
        r.romh_at_power_up.assign(monitor::CHIP_SIZE, 0xFF);
        for (unsigned b = 0; b < c.size_kb / 8; ++b)
            r.banks.push_back({b, false, {static_cast<int>(b) == c.other_bank ? bank(7 - b) : bank(b)}, true});
        brindle::Collection known;
        known.images.push_back({"known.crt", "", false, brindle::crt_print(image)});
        brindle::settle_by_known(known, r);
        std::string evidence;
        for (const std::string& line : r.evidence) evidence += "\n  " + line;
        EXPECT_NE(evidence.find(c.evidence), std::string::npos) << c.what << evidence;
        EXPECT_EQ(r.confidence, c.other_bank < 0 && c.size_kb == 64 ? Confidence::certain : Confidence::likely) << c.what;
    }
}

}  // namespace

namespace {

// A banked cartridge whose banks all hold bank 0's bytes is a plain 8 KiB
// one to the dump: the plain type, certain, the others named. One bank
// that differs, anywhere the walk reaches, leaves it ambiguous; RGCD's
// switch-off bit comes only after its own banks.
TEST(IdentifyModel, NothingLostSimplestType) {
    const auto every_bank_as_bank_0 = [](std::vector<uint8_t>& rom) {
        for (size_t i = 8192; i < rom.size(); ++i) rom[i] = rom[i % 8192];
    };
    const auto but_bank = [&](unsigned bank) {
        return [=](std::vector<uint8_t>& rom) {
            every_bank_as_bank_0(rom);
            rom[bank * 8192 + 77] ^= 0x40;
        };
    };
    struct Case {
        const char* what;
        vboard::CrtContents image;
        Confidence confidence;
        bool switched_off;  // left so until a power cycle
    };
    const Case cases[] = {
        {"Fun Play, every bank alike", with_rom(vboard::synthetic_image(7, 128, 1), every_bank_as_bank_0),
         Confidence::certain, false},
        {"C64 Game System, every bank alike", with_rom(vboard::synthetic_image(15, 512, 1), every_bank_as_bank_0),
         Confidence::certain, false},
        {"Dinamic, every bank alike", with_rom(vboard::synthetic_image(17, 128, 1), every_bank_as_bank_0),
         Confidence::certain, false},
        {"Fun Play, image bank 15 differs", with_rom(vboard::synthetic_image(7, 128, 1), but_bank(15)),
         Confidence::ambiguous, false},
        {"C64 Game System, bank 63 differs", with_rom(vboard::synthetic_image(15, 512, 1), but_bank(63)),
         Confidence::ambiguous, false},
        {"RGCD, every bank alike", with_rom(vboard::synthetic_image(57, 64, 1), every_bank_as_bank_0),
         Confidence::ambiguous, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(c.image);
        ModelProber prober(*cart);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r));
        std::string evidence;
        for (const std::string& line : r.evidence) evidence += "\n  " + line;
        EXPECT_EQ(r.confidence, c.confidence) << c.what << evidence;
        EXPECT_EQ(!cart->irreversible.empty(), c.switched_off) << c.what << evidence;
        if (c.confidence != Confidence::certain) continue;
        EXPECT_EQ(r.candidates[0]->type, 0) << c.what;
        EXPECT_EQ(r.size_kb, 8u) << c.what;
        EXPECT_EQ(r.same_bytes.size(), 5u) << c.what << ": the banked types named";
    }
}

// A record that cannot rule the locked states out leaves a plain 16 KiB
// cartridge likely, and the doubt says why.
TEST(IdentifyModel, ARecordThatCannotTellLeavesTheOldRules) {
    class Record : public ModelProber {
    public:
        Record(vboard::Cartridge& cart, bool full, bool plugged_in, bool kept)
            : ModelProber(cart), full_(full), plugged_in_(plugged_in), kept_(kept) {}
        bool power_up_record(brindle::PowerUpRecord& record) override {
            ModelProber::power_up_record(record);
            record.full = full_;
            record.plugged_in = plugged_in_;
            record.kept = kept_;
            return true;
        }

    private:
        bool full_, plugged_in_, kept_;
    };
    struct Case {
        const char* what;
        bool full, plugged_in, kept;
        Confidence confidence;
        const char* why;
    };
    const Case cases[] = {
        {"an empty record", false, false, true, Confidence::certain, ""},
        {"a full record", true, false, true, Confidence::likely, "the record of the board's accesses since power-up is full"},
        {"a cartridge plugged in with the board on", false, true, true, Confidence::likely,
         "a cartridge was plugged in while the board was on"},
        {"no record", false, false, false, Confidence::likely, "the board's firmware keeps no record"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<vboard::Cartridge> cart = vboard::make_cartridge(vboard::synthetic_image(0, 16, 1));
        Record prober(*cart, c.full, c.plugged_in, c.kept);
        Identification r;
        ASSERT_TRUE(brindle::identify(prober, r));
        EXPECT_EQ(r.confidence, c.confidence) << c.what;
        std::string doubts;
        for (const std::string& d : r.doubts) doubts += d + "\n";
        EXPECT_NE(doubts.find(c.why), std::string::npos) << c.what << ": " << doubts;
        EXPECT_EQ(doubts.empty(), *c.why == 0) << c.what << ": " << doubts;
    }
}

// The monitor's power-up record as identification reads it.
TEST(PowerUpRecord, ParsesTheMonitorsReply) {
    struct Case {
        const char* text;
        bool parsed;
        int game, exrom;
        bool plugged_in, full;
        std::vector<IoOp> accesses;
    };
    const Case cases[] = {
        {"power-up-lines 10 plugged-in 0\r\n", true, 1, 0, false, false, {}},
        {"power-up-lines 00 plugged-in 1\r\nw DE00 01\r\nr DFFF\r\nfull\r\n", true, 0, 0, true, true,
         {{0xDE00, 1}, {0xDFFF, -1}}},
        {"", false, 1, 1, false, false, {}},
        {"OK\r\n", false, 1, 1, false, false, {}},
        {"power-up-lines 11 plugged-in 0\r\nx DE00\r\n", false, 1, 1, false, false, {}},
    };
    for (const Case& c : cases) {
        brindle::PowerUpRecord r;
        EXPECT_EQ(brindle::parse_power_up_record(c.text, r), c.parsed) << c.text;
        EXPECT_EQ(r.kept, c.parsed) << c.text;
        if (!c.parsed) continue;
        EXPECT_EQ(r.game, c.game) << c.text;
        EXPECT_EQ(r.exrom, c.exrom) << c.text;
        EXPECT_EQ(r.plugged_in, c.plugged_in) << c.text;
        EXPECT_EQ(r.full, c.full) << c.text;
        EXPECT_TRUE(r.accesses == c.accesses) << c.text;
    }
}

// A board whose firmware lacks "pr" and "ir" answers them with the prompt
// alone: no record, no I/O read, and the exchange goes on.
TEST(PowerUpRecord, OlderFirmwareAnswersNothing) {
    for (bool newer : {false, true}) {
        standin::Config config;
        if (newer) {
            config.record = "power-up-lines 10 plugged-in 0\r\nw DE00 80\r\n";
            config.io_read = 0x5A;
        }
        standin::Port port(config);
        brindle::Link link(port);
        brindle::PortProber prober(link, 2);
        brindle::PowerUpRecord record;
        ASSERT_TRUE(prober.power_up_record(record));
        EXPECT_EQ(record.kept, newer);
        EXPECT_EQ(record.accesses.size(), newer ? 1u : 0u);
        int value = 0;
        ASSERT_TRUE(prober.io_read(0xDF00, value));
        EXPECT_EQ(value, newer ? 0x5A : -1);
        int game = -1, exrom = -1;
        ASSERT_TRUE(prober.lines(game, exrom)) << "still in step with the board";
        EXPECT_EQ(game, 1);
        EXPECT_EQ(exrom, 0);
    }
}

}  // namespace
