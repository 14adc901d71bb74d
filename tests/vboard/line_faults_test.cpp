// Broken lines: their text, and what they make of the lines the cartridge
// sees and of the data.
#include <gtest/gtest.h>

#include "line_faults.h"

namespace vboard {
namespace {

using Kind = LineFault::Kind;

TEST(ParseFault, NamesTheLineAsTheWiringTableDoes) {
    struct Case {
        const char* text;
        Kind kind;
        const char* line;
        const char* other;
    } cases[] = {
        {"D3=low", Kind::low, "D3", ""},
        {"d7=1", Kind::high, "D7", ""},
        {"A12=open", Kind::open, "A12", ""},
        {"a0=0", Kind::low, "A0", ""},
        {"/ROML=open", Kind::open, "/ROML", ""},
        {"romh=open", Kind::open, "/ROMH", ""},
        {"rw=open", Kind::open, "R/W", ""},
        // A select, a strobe or R/W held high never arrives: open.
        {"/IO1=high", Kind::open, "/IO1", ""},
        {"R/W=1", Kind::open, "R/W", ""},
        // An open /GAME or /EXROM reads high through the board's pull-up.
        {"/GAME=open", Kind::high, "/GAME", ""},
        {"exrom=low", Kind::low, "/EXROM", ""},
        {"D3+d4", Kind::bridge, "D3", "D4"},
    };
    for (const Case& c : cases) {
        std::string why;
        std::optional<LineFault> fault = parse_fault(c.text, why);
        ASSERT_TRUE(fault) << c.text << ": " << why;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
        EXPECT_EQ(fault->line, c.line) << c.text;
        EXPECT_EQ(fault->other, c.other) << c.text;
    }
}

TEST(ParseFault, SaysWhyALineOrLevelDoesNotFit) {
    const std::string line_level =
        "a fault is LINE=LEVEL (D0-D7, A0-A12, /ROML, /ROMH, /IO1, /IO2, R/W, /GAME, /EXROM) or D3+D4";
    struct Case {
        const char* text;
        std::string why;
    } cases[] = {
        {"D8=low", line_level},
        {"A13=high", line_level},
        {"A01=low", line_level},
        {"D3", line_level},
        {"=low", line_level},
        {"D3+A4", "a bridge joins two data lines, as D3+D4"},
        {"D3+D3", "a bridge joins two data lines, as D3+D4"},
        {"/ROML=low", "no level \"low\" for /ROML: it can be open (or high, the same: it never arrives)"},
        {"D0=float", "no level \"float\" for D0: low, high or open"},
        {"D0=LOW", "no level \"LOW\" for D0: low, high or open"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parse_fault(c.text, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

LineFaults faults_of(std::initializer_list<const char*> texts) {
    LineFaults faults;
    for (const char* text : texts) {
        std::string why;
        std::optional<LineFault> fault = parse_fault(text, why);
        EXPECT_TRUE(fault) << text << ": " << why;
        if (fault) faults.add(*fault);
    }
    return faults;
}

TEST(LineFaults, TheCartridgeSeesStuckAddressesAndNoOpenSelect) {
    PortLines driven;
    driven.address = 0x0F0F;
    driven.roml = driven.romh = driven.io1 = driven.io2 = driven.write = true;
    LineFaults faults = faults_of({"A4=high", "A12=open", "A0=low", "/ROMH=open", "/IO2=open", "R/W=open"});
    PortLines seen = faults.seen(driven);
    EXPECT_EQ(seen.address, 0x1F1E);
    EXPECT_TRUE(seen.roml);
    EXPECT_FALSE(seen.romh);
    EXPECT_TRUE(seen.io1);
    EXPECT_FALSE(seen.io2);
    EXPECT_FALSE(seen.write);
    EXPECT_FALSE(faults.strobe_open(false));
    EXPECT_TRUE(faults.strobe_open(true));
}

TEST(LineFaults, GameAndExromStuckOnlyWhenBroken) {
    EXPECT_FALSE(faults_of({}).game());
    EXPECT_FALSE(faults_of({}).exrom());
    EXPECT_EQ(faults_of({"/GAME=low"}).game(), false);
    EXPECT_EQ(faults_of({"/EXROM=open"}).exrom(), true);
}

// Bridged lines read the AND of the two; stuck lines their level.
TEST(LineFaults, StuckAndBridgedDataLines) {
    struct Case {
        std::initializer_list<const char*> faults;
        uint8_t driven;
        uint8_t read;
    } cases[] = {
        {{"D3=low"}, 0xFF, 0xF7},       {{"D3=high"}, 0x00, 0x08},    {{"D3+D4"}, 0x08, 0x00},
        {{"D3+D4"}, 0x10, 0x00},        {{"D3+D4"}, 0x18, 0x18},      {{"D3+D4"}, 0xE7, 0xE7},
        {{"D0+D7", "D1=high"}, 0x81, 0x83}, {{"D0+D7", "D1=high"}, 0x01, 0x02},
    };
    for (const Case& c : cases) {
        LineFaults faults = faults_of(c.faults);
        EXPECT_EQ(faults.data(c.driven, true, 0, 0), c.read) << *c.faults.begin() << " " << int(c.driven);
        EXPECT_EQ(faults.data(c.driven, false, 0, 0), c.read) << *c.faults.begin() << " " << int(c.driven);
    }
}

// The cartridge's side of an open line floats high; the board's pin keeps
// the level last driven until its pull-up has had 1 us to raise it.
TEST(LineFaults, AnOpenDataLineKeepsItsLevelUntilThePullUpRaisesIt) {
    LineFaults faults = faults_of({"D2=open"});
    EXPECT_TRUE(faults.data_open());
    EXPECT_EQ(faults.data(0x00, false, 0, 0), 0x04) << "the cartridge gets a 1";
    faults.released(0x00, 1000 * NS);
    EXPECT_EQ(faults.data(0xFF, true, 1500 * NS, 0x04), 0xFB) << "not yet risen";
    EXPECT_EQ(faults.data(0xFF, true, 5000 * NS, 0x00), 0xFB) << "no pull-up: it keeps 0";
    EXPECT_EQ(faults.data(0xFF, true, 2000 * NS, 0x04), 0xFF) << "risen through the pull-up";
    EXPECT_EQ(faults.data(0x00, true, 2100 * NS, 0x00), 0x04) << "and holds the 1 it reached";
    faults.released(0xFB, 3000 * NS);
    EXPECT_EQ(faults.data(0xFF, true, 3000 * NS, 0x04), 0xFB) << "driven low again";
}

}  // namespace
}  // namespace vboard
