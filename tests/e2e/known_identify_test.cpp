// Identification settled by known images (-m with -i and -a), on the
// virtual board: an image whose chip equals one read at power-up names the
// type among those the cartridge's behaviour left, and never one it ruled out.
#include <gtest/gtest.h>

#include <unistd.h>

#include "board_run.h"
#include "cart_file.h"
#include "crt_image.h"
#include "process.h"
#include "synthetic.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::TempDir;

// The image with another type in its header (and another name).
std::string retyped(vboard::CrtContents image, uint16_t type) {
    image.hardware_type = type;
    image.name = "RETYPED";
    std::vector<uint8_t> b = brindle::encode_crt(image);
    return {b.begin(), b.end()};
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Silverrock and a Fun Play whose banks 8-15 repeat 0-7 read alike; a
// known image of either settles it.
TEST(KnownIdentify, AKnownImageSettlesSilverrockOrFunPlay) {
    TempDir dir;
    vboard::CrtContents silver = vboard::synthetic_image(55, 128, 3);
    testsupport::write_cart(dir, silver);
    std::filesystem::create_directories(dir / "known");
    testsupport::write_cart(dir, silver, "known/Hugo.crt");
    testsupport::RunResult r = brindle_with(dir, {"-i", "-m", "known"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "   the known image known/Hugo.crt (type 55 (Silverrock 128), \"" + silver.name +
                               "\") holds what /ROML showed at power-up: its type settles it\n"
                               "Type: 55 (Silverrock 128), 128 KiB\nConfidence: certain\n"))
        << r.out;

    // With -a it is dumped as that type, and the dump is the known image.
    TempDir again;
    testsupport::write_cart(again, silver);
    std::filesystem::create_directories(again / "known");
    testsupport::write_cart(again, silver, "known/Hugo.crt");
    r = brindle_with(again, {"-a", "-m", "known"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Executing Lua script")) << r.out;
    EXPECT_TRUE(has(r.out, "silverrock.lua")) << r.out;
    EXPECT_TRUE(has(r.out, "Matches 1 known image:\n   known/Hugo.crt (type 55 (Silverrock 128)")) << r.out;

    // The same ROM known as a Fun Play image settles the other way.
    TempDir fun;
    testsupport::write_cart(fun, silver);
    std::filesystem::create_directories(fun / "known");
    fun.write("known/As Fun Play.crt", retyped(silver, 7));
    r = brindle_with(fun, {"-i", "-m", "known"});
    EXPECT_TRUE(has(r.out, "Type: 7 (Fun Play, Power Play), 128 KiB\nConfidence: certain\n")) << r.out;
}

// A Silverrock is ambiguous with a Fun Play; a known image of its own type
// makes it certain, one of a type its behaviour ruled out is named and
// changes nothing.
TEST(KnownIdentify, AKnownImageNeverOverridesWhatTheCartridgeShowed) {
    vboard::CrtContents silver = vboard::synthetic_image(55, 128, 5);
    TempDir same;
    testsupport::write_cart(same, silver);
    std::filesystem::create_directories(same / "known");
    testsupport::write_cart(same, silver, "known/Hugo.crt");
    testsupport::RunResult r = brindle_with(same, {"-i", "-m", "known"});
    EXPECT_TRUE(has(r.out, "holds what /ROML showed at power-up: its type settles it\n"
                           "Type: 55 (Silverrock 128), 128 KiB\nConfidence: certain\n"))
        << r.out;

    TempDir other;
    testsupport::write_cart(other, silver);
    std::filesystem::create_directories(other / "known");
    other.write("known/Wrong.crt", retyped(silver, 19));
    r = brindle_with(other, {"-i", "-m", "known"});
    EXPECT_TRUE(has(r.out, "   the known image known/Wrong.crt holds what /ROML showed at power-up, but its type 19 is "
                           "ruled out by how the cartridge behaved\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Type: ambiguous; the cartridge behaves like each of these:\n")) << r.out;
}

// A Silverrock is ambiguous: its /ROML changes after write $10 to $DE00.
// A Silverrock image whose bank 0 is that ROM but whose other banks all
// hold it too cannot be it: named, it settles nothing, and -a dumps nothing.
TEST(KnownIdentify, AnImageWhoseBanksTheProbesDidNotShowSettlesNothing) {
    vboard::CrtContents silver = vboard::synthetic_image(55, 128, 7);
    vboard::CrtContents copies = silver;
    for (vboard::CrtPacket& p : copies.packets) p.data = silver.packets[0].data;
    for (const char* option : {"-i", "-a"}) {
        TempDir dir;
        testsupport::write_cart(dir, silver);
        std::filesystem::create_directories(dir / "known");
        testsupport::write_cart(dir, copies, "known/Game.crt");
        testsupport::RunResult r = brindle_with(dir, {option, "-m", "known"});
        EXPECT_EQ(r.status, 1) << option << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out, "   the known image known/Game.crt holds what /ROML showed at power-up, but after write $10 "
                               "to $DE00, /ROML changed, where the image's other banks hold its bank 0: it settles "
                               "nothing\n"))
            << r.out;
        EXPECT_TRUE(has(r.out, "Confidence: ambiguous")) << r.out;
        EXPECT_FALSE(has(r.out, "Executing Lua script")) << r.out;
    }
}

}  // namespace
