// Lines broken for good on the virtual board (--fault): brindle finds them
// from the dump's bytes, names the line and where to look, and fails the run
// when the odds leave no doubt; and finds nothing on cartridges whose lines
// are whole, realistic or random, with and without -r and -a.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cart_file.h"
#include "drawn_data.h"
#include "crt.h"
#include "models/registry.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::TempDir;
using testsupport::VirtualBoard;

// A cartridge assembled from source (tests/images): the layout of a
// synthetic image of its type and size, its chips' bytes from the banks.
struct Realistic {
    const char* name;      // its banks are IMAGES_DIR/<banks>_<n>.bin
    const char* cartconv;  // its row of the types' table
    unsigned size_kb;
    const char* definition;
    const char* banks = nullptr;  // where not name
    int used = -1;                // banks past these left blank, as a game smaller than its EPROM leaves them
    uint8_t blank = 0xFF;
};

const Realistic REALISTIC[] = {
    {"normal_8k", "normal", 8, "standard.lua"}, {"normal_16k", "normal", 16, "standard.lua"},
    {"normal_12k", "normal", 12, "standard.lua"}, {"ultimax_8k", "ulti", 8, "standard.lua"},
    {"md_64k", "md", 64, "magic_desk.lua"},      {"ocean_128k", "ocean", 128, "ocean_type_a.lua"},
    {"md_128k_3_used", "md", 128, "magic_desk.lua", "md_64k", 3},
    {"md_64k_5_blank", "md", 64, "magic_desk.lua", "md_64k", 3, 0x00},
    {"ocean_128k_6_blank", "ocean", 128, "ocean_type_a.lua", "ocean_128k", 10},
};

vboard::CrtContents realistic_image(const Realistic& r) {
    const vboard::CartType* type = vboard::find_cart_type(r.cartconv, r.size_kb);
    EXPECT_NE(type, nullptr) << r.name;
    vboard::CrtContents image = vboard::synthetic_image(*type, r.size_kb, 1);
    image.name = r.name;
    int bank = 0;
    for (vboard::CrtPacket& p : image.packets)
        for (size_t at = 0; at < p.data.size(); at += 0x2000) {
            std::string path = std::string(IMAGES_DIR) + "/" + (r.banks ? r.banks : r.name) + "_" + std::to_string(bank) + ".bin";
            std::vector<uint8_t> bytes(0x2000, r.blank);
            if (r.used < 0 || bank < r.used) {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                EXPECT_EQ(bytes.size(), 0x2000u) << path;
                bytes.resize(0x2000);
            }
            ++bank;
            std::copy(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(0x2000, p.data.size() - at)),
                      p.data.begin() + static_cast<long>(at));
        }
    return image;
}

// brindle against a board serving the image with these faults.
testsupport::RunResult dump(const TempDir& dir, const vboard::CrtContents& image, const char* definition,
                            unsigned size_kb, const std::vector<std::string>& faults,
                            const std::vector<std::string>& options) {
    testsupport::write_cart(dir, image);
    std::vector<std::string> board_args{"--cart", dir / "cart.crt"};
    for (const std::string& f : faults) board_args.insert(board_args.end(), {"--fault", f});
    VirtualBoard board(dir, board_args);
    if (!board.ready()) return {-1, "", board.log()};
    std::vector<std::string> argv{BRINDLE_EXE, "-p"};
    bool identify = std::find(options.begin(), options.end(), "-a") != options.end();
    if (!identify) argv.insert(argv.end(), {"-f", definition, "-s", std::to_string(size_kb)});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(board.link());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    board.stop();
    return r;
}

bool found_any(const testsupport::RunResult& r) {
    return r.out.find("Warning:") != std::string::npos || r.err.find("Broken line:") != std::string::npos ||
           r.out.find("warning: ") != std::string::npos || r.out.find("broken line: ") != std::string::npos;
}

// Whole lines: nothing found on any realistic image, read once, with -r,
// identified and dumped (-a), and both.
TEST(LineChecks, NothingFoundOnRealisticImages) {
    const std::vector<std::vector<std::string>> runs{{}, {"-r"}, {"-a"}, {"-a", "-r"}};
    for (const Realistic& real : REALISTIC) {
        vboard::CrtContents image = realistic_image(real);
        for (const std::vector<std::string>& options : runs) {
            TempDir dir;
            testsupport::RunResult r = dump(dir, image, real.definition, real.size_kb, {}, options);
            std::string what = std::string(real.name) + (options.empty() ? "" : " " + options[0]) +
                               (options.size() > 1 ? " " + options[1] : "");
            // A plain 8 KiB or Ultimax game is ambiguous to -a, and a plain
            // 16 KiB one only likely: -a then dumps nothing (status 1), which
            // is not a finding; identification's evidence is still checked.
            bool undumped = r.out.find("Confidence: ambiguous") != std::string::npos ||
                            r.out.find("Confidence: likely") != std::string::npos;
            EXPECT_EQ(r.status, undumped ? 1 : 0) << what << "\n" << r.out << r.err;
            EXPECT_FALSE(found_any(r)) << what << "\n" << r.out << r.err;
        }
    }
}

// Random contents of every registered type and size, with -r (the run
// without it is DumpEveryType's) and with -a: a few types by default, every
// one with BRINDLE_SWEEP=1 in the environment.
TEST(LineChecks, NothingFoundOnRandomImages) {
    const bool sweep = std::getenv("BRINDLE_SWEEP") != nullptr;
    for (const vboard::CartType& type : brindle::cart_types()) {
        if (type.sizes_kb.empty() || !vboard::model_of(type)) continue;
        for (unsigned kb : type.sizes_kb) {
            std::string name = std::string(type.cartconv) + "_" + std::to_string(kb) + "k";
            if (!sweep && name != "normal_12k" && name != "ulti_4k" && name != "md_32k" && name != "fc3_64k" &&
                name != "mach5_4k" && name != "rr_32k")
                continue;
            vboard::CrtContents image = vboard::synthetic_image(type, kb, type.type * 7 + kb);
            for (const std::vector<std::string>& options : {std::vector<std::string>{"-r"}, {"-a"}}) {
                TempDir dir;
                testsupport::RunResult r = dump(dir, image, type.definitions.front(), kb, {}, options);
                // -a may find a type ambiguous (status 1); it must not find a line.
                if (options[0] == "-r") {
                    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
                }
                EXPECT_FALSE(found_any(r)) << name << " " << options[0] << "\n" << r.out << r.err;
            }
        }
    }
}

// An 8 KiB game of drawn data alone (character sets, cells of $00 and
// $FF, a font twice as tall) reads with bits alike or bytes equal to their
// neighbours on a sound board: a warning at most, never a failed run.
TEST(LineChecks, WholeChipDataIsAWarningAtMost) {
    const vboard::CartType* normal = vboard::find_cart_type("normal", 8);
    ASSERT_NE(normal, nullptr);
    const std::pair<const char*, std::vector<uint8_t>> chips[] = {{"character sets", testsupport::charset_chip()},
                                                                  {"cells", testsupport::cells_chip()},
                                                                  {"a tall font", testsupport::tall_font_chip()}};
    for (const auto& [what, chip] : chips) {
        vboard::CrtContents image = vboard::synthetic_image(*normal, 8, 1);
        image.packets[0].data = chip;
        TempDir dir;
        testsupport::RunResult r = dump(dir, image, "standard.lua", 8, {}, {});
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("Broken line:"), std::string::npos) << what << "\n" << r.err;
    }
}

// A fault, the image it is tried on, what brindle must say and its status.
struct FaultCase {
    const char* fault;
    const char* image;
    int status;
    const char* says;   // in the output or the errors
    const char* where;  // the contact and pin it names
};

const FaultCase FAULTS[] = {
    {"D3=low", "md_64k", 1, "Broken line: D3 read 0 in all 65,536 bytes", "contact 18 and the Pro Micro pin labelled 3"},
    {"D3=high", "md_64k", 1, "Broken line: D3 read 1 in all 65,536 bytes", "contact 18 and the Pro Micro pin labelled 3"},
    {"D6=high", "normal_8k", 1, "Broken line: D6 read 1 in all 8,192 bytes", "contact 15 and the Pro Micro pin labelled 8"},
    // No contact: the firmware's pull-up makes it a steady 1.
    {"D5=open", "ocean_128k", 1, "Broken line: D5 read 1 in all 131,072 bytes", "contact 16"},
    {"D0=open", "ultimax_8k", 1, "Broken line: D0 read 1", "contact 21 and the Pro Micro pin labelled 1"},
    {"D2+D4", "md_64k", 1, "Broken line: D2 and D4 read alike", "contact 19"},
    {"A3=low", "normal_16k", 1, "equals the byte 8 bytes away (A3 flipped", "contact V and pin 5 of the counter U2"},
    {"A12=low", "md_64k", 1, "equals the byte 4,096 bytes away (A12 flipped", "contact K and the Pro Micro pin labelled 5"},
    // One chip holding 4 KiB twice over is a real cartridge as often as not.
    {"A12=high", "normal_8k", 0, "Warning: every byte of the chip that holds data equals the byte 4,096", "contact K"},
    // Blocks of 2 KiB paired a, a, c, c: no smaller ROM reads so.
    {"A11=low", "normal_8k", 1, "read a, a, c, c, which no smaller ROM gives", "which carry A11"},
    // The upper halves alone, mostly a level map of small numbers: seven
    // chips alike count as seven smaller ROMs whatever they hold.
    {"A12=high", "ocean_128k", 1, "A12 does not change at the cartridge", "contact K"},
    {"A9=high", "ocean_128k", 1, "A9 does not change at the cartridge", "contact N and pin 14 of the counter U2"},
    {"/ROML=open", "md_64k", 1, "Broken line: chips 1-8 (/ROML) read one value", "contact 11 and the Pro Micro pin labelled A1"},
    {"/ROMH=open", "normal_16k", 0, "Warning: chip 2 (/ROMH) read one value", "contact B and the Pro Micro pin labelled 10"},
    {"/IO1=open", "md_64k", 1, "chips 2-8, which the definition switched to with writes to $DE00",
     "contact 7 and the Pro Micro pin labelled 16"},
    {"R/W=open", "ocean_128k", 1, "the bank switch does not reach the cartridge", "contact 5 and the Pro Micro pin labelled 7"},
    // /GAME held low: the lines say 16 KiB, and the /ROMH chip an 8 KiB
    // cartridge does not have reads $FF.
    {"/GAME=low", "normal_8k", 0, "Warning: chip 2 (/ROMH) read one value", "contact B"},
    // /GAME held high: the lines say 8 KiB, and the /ROMH chip is left out.
    {"/GAME=high", "normal_16k", 0, "Warning: -s 16 asks for 16 KiB, but the definition read 8 KiB",
     "contact 8 and the Pro Micro pin labelled 14 (/GAME)"},
};

class LineFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(LineFaults, NamedWithWhereToLook) {
    const FaultCase& c = GetParam();
    const Realistic* real = nullptr;
    for (const Realistic& r : REALISTIC)
        if (std::string(r.name) == c.image) real = &r;
    ASSERT_NE(real, nullptr);
    TempDir dir;
    testsupport::RunResult r = dump(dir, realistic_image(*real), real->definition, real->size_kb, {c.fault}, {});
    std::string all = r.out + r.err;
    EXPECT_EQ(r.status, c.status) << all;
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
    EXPECT_NE(all.find(c.where), std::string::npos) << all;
    // A failed run keeps what it wrote, and says so.
    EXPECT_GE(testsupport::read_bytes(dir / "output.bin").size(), 8192u);
    if (c.status == 1) {
        EXPECT_NE(r.err.find("\"output.bin\" is kept as read"), std::string::npos) << r.err;
    }
}

std::string fault_name(const testing::TestParamInfo<FaultCase>& info) {
    std::string name = std::string(info.param.fault) + "_" + info.param.image;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaults, testing::ValuesIn(FAULTS), fault_name);

// A cartridge whose every chip reads one value gives no dump: the run fails
// and keeps the file, whatever the type.
TEST(LineChecks, ADumpOfOneValueFails) {
    for (const Realistic& real : {REALISTIC[0], REALISTIC[4]}) {
        Realistic blank = real;
        blank.used = 0;
        TempDir dir;
        testsupport::RunResult r = dump(dir, realistic_image(blank), real.definition, real.size_kb, {}, {});
        EXPECT_EQ(r.status, 1) << real.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("every chip of the dump reads one value, so it holds no content at all"), std::string::npos)
            << real.name << "\n" << r.err;
        EXPECT_NE(r.err.find("\"output.bin\" is kept as read"), std::string::npos) << real.name << "\n" << r.err;
        EXPECT_EQ(testsupport::read_bytes(dir / "output.bin").size(), real.size_kb * 1024u) << real.name;
    }
}

// -c against the known image decides the run: a broken line that the
// comparison shows fails it with the differences, found or not.
TEST(LineChecks, CompareStillDecides) {
    TempDir dir;
    vboard::CrtContents image = realistic_image(REALISTIC[4]);
    std::vector<uint8_t> bytes = vboard::image_bytes(image);
    dir.write("known.bin", std::string(bytes.begin(), bytes.end()));
    testsupport::RunResult r = dump(dir, image, "magic_desk.lua", 64, {"D3=low"}, {"-c", "known.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Broken line: D3 read 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The comparison with the known image decides the run."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Differs from known.bin:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("is kept as read"), std::string::npos) << r.err;
}

// The table of faults: each fault of a representative set on every
// realistic image and on random images of several types, with what brindle
// said first and its status, as a Markdown table on standard output. Only
// with BRINDLE_FAULT_TABLE=1 in the environment (some 200 runs).
TEST(LineChecks, FaultTable) {
    if (!std::getenv("BRINDLE_FAULT_TABLE")) GTEST_SKIP() << "BRINDLE_FAULT_TABLE=1 prints the table";
    const char* faults[] = {"D0=low", "D3=low", "D3=high", "D3=open", "D7=low", "D7=high", "D7=open",
                            "D2+D4",  "D6+D7",  "A0=low",  "A5=high", "A11=low", "A12=low", "A12=high",
                            "/ROML=open", "/ROMH=open", "/IO1=open", "/IO2=open", "R/W=open", "/GAME=low",
                            "/GAME=high", "/EXROM=low", "/EXROM=high"};
    struct Image {
        std::string name, definition;
        unsigned size_kb;
        vboard::CrtContents image;
    };
    std::vector<Image> images;
    for (const Realistic& r : REALISTIC) images.push_back({r.name, r.definition, r.size_kb, realistic_image(r)});
    for (auto [cartconv, kb] : {std::pair{"normal", 16u}, {"ulti", 8u}, {"md", 64u}, {"ocean", 128u}, {"fc3", 64u}}) {
        const vboard::CartType* type = vboard::find_cart_type(cartconv, kb);
        images.push_back({std::string("random ") + cartconv + "_" + std::to_string(kb) + "k", type->definitions.front(),
                          kb, vboard::synthetic_image(*type, kb, kb + 5)});
    }
    std::printf("| fault | image | status | what brindle said first |\n|---|---|---|---|\n");
    for (const char* fault : faults)
        for (const Image& image : images) {
            TempDir dir;
            testsupport::RunResult r = dump(dir, image.image, image.definition.c_str(), image.size_kb, {fault}, {});
            std::vector<uint8_t> expected = vboard::dump_bytes(image.image);
            std::vector<uint8_t> dumped = testsupport::read_bytes(dir / "output.bin");
            std::string said = "nothing";
            for (const std::string& text : {r.err, r.out}) {
                for (const char* mark : {"Broken line: ", "Warning: ", "Error", "No cartridge"}) {
                    size_t at = text.find(mark);
                    if (at == std::string::npos || said != "nothing") continue;
                    said = text.substr(at, std::min<size_t>(text.find('\n', at) - at, 150));
                }
            }
            std::printf("| %s | %s | %d | %s%s |\n", fault, image.name.c_str(), r.status, said.c_str(),
                        dumped == expected ? " (the bytes are right)" : "");
            std::fflush(stdout);
        }
}

}  // namespace
