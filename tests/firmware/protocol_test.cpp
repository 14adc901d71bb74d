// The monitor's wire protocol, byte for byte, on the virtual board.
#include "monitor_fixture.h"

using namespace vboard;
using namespace vboard_test;

namespace {

using testsupport::HELP;

using Protocol = MonitorTest;

// What the monitor answers to text typed at its prompt that runs no command:
// each character echoed (at most 79 a line), each CR a line end and a prompt.
std::string echo_only(const std::string& typed) {
    std::string out;
    size_t length = 0;
    for (char c : typed) {
        if (c == '\r') {
            out += "\r\n" + PROMPT;
            length = 0;
        } else if (static_cast<unsigned char>(c) >= 0x20 && length < 79) {
            out += c;
            ++length;
        }
    }
    return out;
}

// A program that opens the port with the line still cooked (echo on) sends
// what the monitor says straight back to it: the greeting, and from each
// prompt on, the echo of what was typed and the answer. The prompt's echo
// comes back before anything typed after it, so every such line starts with
// "> "; the other lines are the monitor's own. None of them, taken back as
// typed lines, runs a command: each line is only echoed.
TEST_F(Protocol, NoTextItSendsRunsACommandWhenEchoedBack) {
    std::vector<std::string> texts = {BANNER + PROMPT};
    for (const char* line : {"?", "v", "rg", "sl 9", "io 0xDE00", "sl 1", "ma", "dc", "mb", "xyz"})
        texts.push_back(PROMPT + command(line));
    for (const std::string& sent : texts) {
        board->type(sent + "\r");
        const std::string expected = echo_only(sent + "\r");
        EXPECT_TRUE(same_reply(board->read_until(expected, 30000), expected)) << "echoed back:\n" << sent;
    }
    EXPECT_EQ(command("v"), "v\r\n" + testsupport::VERSION_REPLY + PROMPT) << "still the monitor, in binary mode";
    EXPECT_EQ(command("dc").size(), 4 + monitor::CHIP_SIZE + 2 + PROMPT.size()) << "dumps still binary";
}

TEST_F(Protocol, BareCarriageReturnGivesLineEndAndPrompt) { EXPECT_EQ(command(""), "\r\n> "); }

TEST_F(Protocol, LineFeedAfterCarriageReturnIsIgnored) {
    board->type("v\r\n");
    EXPECT_EQ(board->read_until("> "), "v\r\n" + testsupport::VERSION_REPLY + "> ");
    EXPECT_EQ(board->read_for(20), "") << "no second, empty command";
}

TEST_F(Protocol, LoneLineFeedNeverEndsALine) {
    board->type("v\n");
    EXPECT_EQ(board->read_for(20), "v");
    board->type("\r");
    EXPECT_EQ(board->read_until("> "), "\r\n" + testsupport::VERSION_REPLY + "> ");
}

TEST_F(Protocol, BackspaceErasesWithoutSpace) {
    board->type("\b");
    EXPECT_EQ(board->read_for(20), "") << "nothing to erase, nothing echoed";
    EXPECT_EQ(command("vx\b"), "vx\b\r\n" + testsupport::VERSION_REPLY + "> ");
}

TEST_F(Protocol, LineKeepsItsFirst79Characters) {
    std::string line(79, 'a');
    board->type(line + "bc");
    EXPECT_EQ(board->read_for(20), line) << "the 80th character is neither stored nor echoed";
    board->type("\bz\r");
    EXPECT_EQ(board->read_until("> "), "\bz\r\n> ") << "after a backspace one more fits";
}

TEST_F(Protocol, DelAndHighBytesAreStoredAndEchoed) {
    EXPECT_EQ(command("\x7f\xff"), "\x7f\xff\r\n> ");
}

TEST_F(Protocol, ControlCharactersAreIgnored) { EXPECT_EQ(command("\tv\x1b"), "v\r\n" + testsupport::VERSION_REPLY + "> "); }

TEST_F(Protocol, NulStartsOver) {
    board->type(std::string("ab\0", 3));
    EXPECT_EQ(board->read_until("> "), "ab" + BANNER + "> ");
    EXPECT_EQ(command("v"), "v\r\n" + testsupport::VERSION_REPLY + "> ") << "the partial line is gone";
}

TEST_F(Protocol, UnknownAndUpperCaseCommandsAreSilent) {
    for (const char* line : {"V", "DC", "x", "d", "dz", "i", "ix", "mc", "rx",
                             "sx", "tx", "zz top"})
        EXPECT_EQ(command(line), std::string(line) + "\r\n> ") << line;
}

TEST_F(Protocol, HelpTextIsExact) {
    EXPECT_EQ(command("?"), "?\r\n" + HELP + "> ");
    EXPECT_EQ(command("?anything"), "?anything\r\n" + HELP + "> ");
}

TEST_F(Protocol, VersionIgnoresTheRestOfTheLine) { EXPECT_EQ(command("version"), "version\r\n" + testsupport::VERSION_REPLY + "> "); }

struct ReplyCase {
    const char* line;
    const char* reply;  // between the echoed line end and the prompt
};

class Replies : public MonitorTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AnswerOkOrKo) {
    std::string line = GetParam().line;
    EXPECT_EQ(command(line), line + "\r\n" + GetParam().reply + "> ");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Replies,
    testing::Values(ReplyCase{"sl 0", "OK\r\n"}, ReplyCase{"sl1", "OK\r\n"}, ReplyCase{"sl", "KO\r\n"},
                    ReplyCase{"sl x", "KO\r\n"}, ReplyCase{"sl 1x", "KO\r\n"}, ReplyCase{"sh 1", "OK\r\n"},
                    ReplyCase{"sh", "KO\r\n"}, ReplyCase{"sa 1", "OK\r\n"}, ReplyCase{"sa", "KO\r\n"}, ReplyCase{"tc 5", "OK\r\n"}, ReplyCase{"tc 0", "OK\r\n"},
                    ReplyCase{"tc", "KO\r\n"}, ReplyCase{"ti 300", "OK\r\n"}, ReplyCase{"ti -1", "OK\r\n"},
                    ReplyCase{"ti +5", "KO\r\n"}, ReplyCase{"io 0xDE00", "OK\r\n"},
                    ReplyCase{"io 0xDE00 0x05", "OK\r\n"}, ReplyCase{"io 0xDE00 zz", "OK\r\n"},
                    ReplyCase{"io 0xDE00x", "KO\r\n"}, ReplyCase{"io", "KO\r\n"}, ReplyCase{"ma", "OK\r\n"},
                    ReplyCase{"mb", "OK\r\n"}, ReplyCase{"rg", "1\r\n"}, ReplyCase{"re", "1\r\n"},
                    // numbers as the parser reads them, through a real command
                    ReplyCase{"tc 0x1f", "OK\r\n"}, ReplyCase{"tc 0x1F", "OK\r\n"}, ReplyCase{"tc 017", "OK\r\n"},
                    ReplyCase{"tc 0b101", "OK\r\n"}, ReplyCase{"tc -5", "OK\r\n"}, ReplyCase{"tc - 5", "OK\r\n"},
                    ReplyCase{"tc 0x", "OK\r\n"}, ReplyCase{"tc 08", "KO\r\n"}, ReplyCase{"tc 0X1F", "KO\r\n"},
                    ReplyCase{"tc 0b2", "KO\r\n"}, ReplyCase{"tc a1", "KO\r\n"}, ReplyCase{"tc 12z", "KO\r\n"}));

TEST_F(Protocol, LineCommandsDriveTheirPins) {
    const Pin roml = wiring::ROML, romh = wiring::ROMH;
    EXPECT_EQ(board->mcu().port_bit(roml), 1);
    EXPECT_EQ(board->mcu().port_bit(romh), 1);
    command("sl 0");
    command("sh 0");
    EXPECT_EQ(board->mcu().port_bit(roml), 0);
    EXPECT_EQ(board->mcu().port_bit(romh), 0);
    command("sl 256");  // any nonzero value is high
    command("sh");      // KO: unchanged
    EXPECT_EQ(board->mcu().port_bit(roml), 1);
    EXPECT_EQ(board->mcu().port_bit(romh), 0);
}

// A12 stays where "sa" put it through "sl" and "sh"; a dump or an I/O
// access sets it for itself.
TEST_F(Protocol, A12HeldThroughTheSelects) {
    const Pin a12 = wiring::A12;
    command("sa 1");
    EXPECT_EQ(board->mcu().port_bit(a12), 1);
    command("sa 0");
    command("sl 0");
    command("sl 1");
    EXPECT_EQ(board->mcu().port_bit(a12), 0);
    command("io 0xDE00");
    EXPECT_EQ(board->mcu().port_bit(a12), 1) << "an I/O access sets A12 high";
    command("sa 0");
    command("sh 0");
    EXPECT_EQ(board->mcu().port_bit(a12), 0);
    command("sh 1");
    command("sa x");  // KO: unchanged
    EXPECT_EQ(board->mcu().port_bit(a12), 0);
}

TEST_F(Protocol, InputBeforeTheHostOpensIsDiscarded) {
    ASSERT_TRUE(board->close_port());
    board->type("v\r");
    EXPECT_EQ(board->read_for(50), "");
    ASSERT_TRUE(board->open_port());
    EXPECT_EQ(board->read_until("> "), BANNER + "> ");
    EXPECT_EQ(board->read_for(20), "");
}

TEST_F(Protocol, JumpLeavesTheBusForTheBootloader) {
    board->type("j\r");
    ASSERT_TRUE(board->run_until([&] { return board->mcu().pc() == 0x7000; }, 20 * CYCLES_PER_MS));
    EXPECT_FALSE(board->usb().attached());
    EXPECT_EQ(board->read_for(1).find("> "), std::string::npos) << "no prompt after j";
    for (char port : {'B', 'C', 'D', 'E', 'F'})
        for (uint8_t bit = 0; bit < 8; ++bit) {
            EXPECT_FALSE(board->mcu().is_output(Pin{port, bit})) << port << int(bit);
            EXPECT_EQ(board->mcu().port_bit(Pin{port, bit}), 0) << port << int(bit);
        }
}

// Cartridges in the slot: the two mode lines and the chips.
struct SlotCase {
    const char* name;
    std::function<std::unique_ptr<RomCartridge>()> make;
    const char* game;
    const char* exrom;
};

class Slot : public MonitorTest, public testing::WithParamInterface<SlotCase> {
    std::unique_ptr<Cartridge> cartridge() override { return GetParam().make(); }
};

TEST_P(Slot, ModeLinesReadAsTheCartridgeDrivesThem) {
    EXPECT_EQ(command("rg"), std::string("rg\r\n") + GetParam().game + "\r\n> ");
    EXPECT_EQ(command("re"), std::string("re\r\n") + GetParam().exrom + "\r\n> ");
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, Slot,
    testing::Values(SlotCase{"empty", [] { return std::unique_ptr<RomCartridge>(); }, "1", "1"},
                    SlotCase{"plain_8k", [] { return make_8k(random_chip(1)); }, "1", "0"},
                    SlotCase{"plain_16k", [] { return make_16k(random_chip(1), random_chip(2)); }, "0", "0"},
                    SlotCase{"ultimax", [] { return make_ultimax(std::nullopt, random_chip(2)); }, "0", "1"}),
    [](const testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

}  // namespace
