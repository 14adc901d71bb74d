// The dump run against the stand-in board in-process: the commands in order,
// the chips in the output, held chips, refusals and a silent board.
#include <gtest/gtest.h>

#include <filesystem>

#include "console_capture.h"
#include "dump.h"
#include "standin.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;

namespace {

// A dump run against the stand-in board.
struct DumpResult {
    Console console;
    std::string definition_path, output_path;
    // As port.monitor recorded them, including rg and re sent before the definition runs.
    std::vector<std::string> commands;  // what the board was asked
    std::vector<uint8_t> file;
    // Tells a missing output file apart from an empty one.
    bool file_exists = false;
    // Each chip the board sent, in the order it sent them.
    std::vector<std::vector<uint8_t>> served;
};

// One run in a fresh folder: the output is opened before run_dump, the link's clock stands still
// so every time reads 0.000, and the 2 s timeout only matters for a board that never answers.
DumpResult dump(const std::string& definition, standin::Config config = {}, const std::vector<HeldChip>& held = {},
               bool verify = false) {
    TempDir dir;
    std::string def = dir.write("def.lua", definition);
    std::string output = dir / "out.bin";
    standin::Port port(config);
    DumpResult run;
    run.definition_path = def;
    run.output_path = output;
    OutputFile file;
    EXPECT_TRUE(file.create_exclusive(output));
    DumpSettings settings;
    settings.definition_path = def;
    settings.output_path = output;
    settings.timeout_s = 2;
    settings.verify = verify;
    run.console = untimed(port, [&](Link& link) { return run_dump(link, settings, file, held); });
    // Removes the output when nothing was written to it, so a run without chips leaves no file.
    file.discard_if_empty();
    run.commands = port.monitor.commands;
    run.served = port.monitor.served;
    run.file_exists = std::filesystem::exists(output);
    if (run.file_exists) run.file = testsupport::read_bytes(output);
    return run;
}

// The expected file when every chip is read from the board: its chips appended in the order
// served.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& chips) {
    std::vector<uint8_t> all;
    for (const auto& c : chips) all.insert(all.end(), c.begin(), c.end());
    return all;
}

TEST(DumpRun, RunsCommandsInOrderWithTheirLabels) {
    DumpResult run = dump("assert_roml()\ndeassert_roml()\ndump_chip()\n"
                   "table.insert(t, 'tc 5  \\r')\n");
    EXPECT_EQ(run.console.result, 1) << run.console.err;
    // rg and re come before the definition's commands, mb is sent once just before the first dc,
    // and 'tc 5  \r' arrives trimmed as "tc 5".
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re", "sl 0", "sl 1", "mb", "dc", "tc 5"}));
    EXPECT_EQ(run.console.out,
              "Reading GAME  state...\tsucceeded in 0.000 seconds.\n"
              "Reading EXROM state...\tsucceeded in 0.000 seconds.\n"
              "GAME: H, EXROM: L.\n"
              "Executing Lua script \"" + run.definition_path + "\".\n"
              "Setting up line...\tsucceeded in 0.000 seconds.\n"
              "Setting up line...\tsucceeded in 0.000 seconds.\n"
              "Setting up binary output...\tsucceeded in 0.000 seconds.\n"
              "Dumping chip...\t\tsucceeded in 0.000 seconds.\n"
              "Working...\tsucceeded in 0.000 seconds.\n"
              "Wrote 8192 bytes in 1 chip to \"" + run.output_path +
              "\"; CRC32 559207c0, SHA-1 2add3d611a0285978434c65149973be775f298b1.\n");
    EXPECT_EQ(run.file, joined(run.served));
    EXPECT_EQ(run.file.size(), 8192u);
}

// io_read's byte on its progress line; a firmware without the command
// gives none, and the dump goes on.
TEST(DumpRun, IoReadShowsTheByte) {
    for (int value : {0x5A, -1}) {
        standin::Config config;
        // A value of -1 sets up a board whose firmware lacks the command.
        config.io_read = value;
        DumpResult run = dump("io_read(0xDF00)\ndump_chip()\n", config);
        EXPECT_EQ(run.console.result, 1);
        EXPECT_EQ(run.file.size(), 8192u);
        const std::string shown = value < 0 ? "Reading IO...\tno value: the board's firmware cannot read the I/O area "
                                              "(update it).\n"
                                            : "Reading IO...\t$5A in 0.000 seconds.\n";
        EXPECT_NE(run.console.out.find(shown), std::string::npos) << run.console.out;
    }
}

TEST(DumpRun, ChipsAreAppendedInCommandOrder) {
    DumpResult run = dump("dump_chip()\nio_store(0xDE00, 1)\ndump_chip()\n");
    EXPECT_EQ(run.console.result, 1);
    ASSERT_EQ(run.file.size(), 16384u);
    // io_store between the chips adds no bytes; the board serves chip_contents(0) then (1), in the
    // order the dc commands arrive.
    EXPECT_EQ(run.file, joined({standin::chip_contents(0), standin::chip_contents(1)}));
}

TEST(DumpRun, AFailingThirdChipKeepsTheFirstTwo) {
    standin::Config config;
    config.fault = standin::Fault::short_chip;
    config.fault_at = 5;  // rg, re, mb, dc, dc, dc
    DumpResult run = dump("dump_chip() dump_chip() dump_chip() dump_chip()", config);
    // Counting from 0, the fault hits command 5, the third dc, so the run fails with the first two
    // chips (16384 bytes) kept in the file.
    EXPECT_EQ(run.console.result, 0);
    EXPECT_EQ(run.file.size(), 16384u);
    EXPECT_EQ(run.commands.size(), 6u) << "the fourth chip is never asked for";
    EXPECT_NE(run.console.out.find("Dumping chip...\t\ttimed out.\n"), std::string::npos);
}

// A chip held from earlier reads: taken by its place, not asked for, and
// under -r verified like a chip read that often, asking the board for more
// reads where it can show the chip again.
TEST(DumpRun, HeldChipsAreTakenByTheirPlace) {
    std::vector<uint8_t> kept(8192, 0x5A);
    const std::string definition = "dump_chip(0, 0x8000)\nio_load(0xDE00)\ndump_chip(1, 0x8000)\n";
    // The held chip at bank 0, $8000 carries two agreeing reads and its label, which the progress
    // line shows.
    DumpResult run = dump(definition, {}, {{0, 0x8000, {kept, kept}, false, "the reads at power-up"}});
    EXPECT_EQ(run.console.result, 1) << run.console.err;
    // No dc is sent for the held chip, but mb still comes before the first command; the second
    // dump_chip gets the board's first chip.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re", "mb", "io 0xDE00", "dc"}));
    EXPECT_NE(run.console.out.find("Dumping chip...\t\ttaken from the reads at power-up.\n"), std::string::npos)
        << run.console.out;
    EXPECT_EQ(run.file, joined({kept, standin::chip_contents(0)}));

    std::vector<uint8_t> other = kept;
    other[0x10] = 0x00;
    // With verify on, two held reads that differ at $0010 cannot settle, and because this chip
    // cannot be shown again nothing is written and the file is removed.
    run = dump(definition, {}, {{0, 0x8000, {kept, other}, false, "the reads at power-up"}}, true);
    EXPECT_EQ(run.console.result, 0);
    EXPECT_EQ(run.console.err,
              "chip 1: after 2 reads, 1 byte never settled on one value, first at $0010.\n"
              "chip 1 was read at power-up; it shows again only after the board is unplugged and replugged.\n");
    EXPECT_FALSE(run.file_exists) << "nothing read, nothing written";

    // The board serves chip_contents(0) first: the read that settles the byte
    // (three reads of one value, one of another).
    std::vector<uint8_t> served = standin::chip_contents(0), flipped = served;
    flipped[0x10] ^= 0x04;
    run = dump("dump_chip(3, 0x8000)\n", {},
               {{3, 0x8000, {served, flipped, served}, true, "identification's reads"}}, true);
    EXPECT_EQ(run.console.result, 1) << run.console.err;
    // A single dc asks the board for one more read, which settles the held chip before it is
    // written.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re", "mb", "dc"}));
    EXPECT_NE(run.console.out.find("Dumping chip...\t\ttaken from identification's reads.\n"
                                   "Verifying chip...\tsucceeded in 0.000 seconds.\n"),
              std::string::npos)
        << run.console.out;
    EXPECT_EQ(run.file, served);
}

TEST(DumpRun, NoCommandsNoFile) {
    DumpResult run = dump("");
    EXPECT_EQ(run.console.result, 1);
    EXPECT_FALSE(run.file_exists);
    // Without a dc, no mb is sent, and the empty output is removed.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re"}));
}

TEST(DumpRun, LineStatesReachTheDefinition) {
    standin::Config config;
    config.game = '0';
    config.exrom = 'H';
    // The board's '0' for GAME and 'H' for EXROM reach the definition as 0 and 1, giving "tc 01".
    DumpResult run = dump("table.insert(t, string.format('tc %d%d', game, exrom))", config);
    EXPECT_NE(run.console.out.find("GAME: L, EXROM: H.\n"), std::string::npos);
    EXPECT_EQ(run.commands.back(), "tc 01");
}

struct RefusedCase {
    const char* name;
    std::string definition;
    std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, NothingGoesOutBeyondTheLineReads) {
    // Each refusal comes after rg and re but before any command goes out, and no file is left.
    DumpResult run = dump(GetParam().definition);
    EXPECT_EQ(run.console.result, 0);
    std::string err = run.console.err;
    // Every copy of the scratch path becomes def.lua, so the expected messages can be fixed text.
    for (size_t at; (at = err.find(run.definition_path)) != std::string::npos;)
        err.replace(at, run.definition_path.size(), "def.lua");
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re"}));
    EXPECT_FALSE(run.file_exists);
}

// Script line numbers count lines of the command text, not of the definition; 'dc' with 126 spaces
// is 128 characters, one over the limit, and an unclosed call runs into the end that closes
// dump_cartridge.
INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedTest,
    testing::Values(
        RefusedCase{"syntax_error", "dump_chip(",
                    "Error while executing Lua code.\ndef.lua:1: unexpected symbol near 'end'\n"},
        RefusedCase{"nul_in_a_command", "dump_chip()\ntable.insert(t, 'dc\\0sl 0')",
                    "Script line 2 holds a NUL character.\n"},
        RefusedCase{"listing_mode", "table.insert(t, 'ma')\ndump_chip()",
                    "Script line 1: \"ma\" is not supported here; chips are read as raw bytes.\n"},
        RefusedCase{"command_over_29",
                    "dump_chip()\ntable.insert(t, 'io 0xDE00 0x01 0x02 0x03 0x04 0x05')",
                    "Script line 2: command \"io 0xDE00 0x01 0x02 0x03 0x04 0x05\" is longer than 29 "
                    "characters.\n"},
        RefusedCase{"line_over_127", "dump_chip()\ntable.insert(t, 'dc' .. string.rep(' ', 126))",
                    "Script line 2 is longer than 127 characters.\n"},
        RefusedCase{"size_header_dump", "dump_chip()\ntable.insert(t, 'ds')",
                    "Script line 2: \"ds\" is not supported here; dump each chip with dc, dl or dh.\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(DumpRun, LongLineOfTrailingSpaceWithinLimitRunsTrimmed) {
    // 'dc' plus 125 spaces is exactly 127 characters, so it passes the length check and is sent
    // trimmed.
    DumpResult run = dump("table.insert(t, 'dc' .. string.rep(' ', 125))");
    EXPECT_EQ(run.console.result, 1) << run.console.err;
    EXPECT_EQ(run.commands.back(), "dc");
}

TEST(DumpRun, MissingDefinitionIsNoticedAfterTheLineReads) {
    standin::Port port;
    TempDir dir;
    OutputFile output;
    ASSERT_TRUE(output.create_exclusive(dir / "o.bin"));
    DumpSettings settings;
    settings.definition_path = dir / "none.lua";
    settings.output_path = dir / "o.bin";
    // rg and re are still sent: the definition file is opened only after the line states are read.
    Console c = untimed(port, [&](Link& link) { return run_dump(link, settings, output); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Could not open dumping definition file.\nDumping definition: " + dir / "none.lua" + "\n");
    EXPECT_EQ(port.monitor.commands, (std::vector<std::string>{"rg", "re"}));
}

TEST(DumpRun, SilentBoardFailsAtSynchronisation) {
    standin::Config config;
    config.fault = standin::Fault::silent;
    DumpResult run = dump("dump_chip()", config);
    EXPECT_EQ(run.console.result, 0);
    // Nothing reaches standard output, not even the GAME and EXROM progress lines, because
    // synchronisation comes before them.
    EXPECT_EQ(run.console.err, "Timeout synchronizing with device.\n");
    EXPECT_EQ(run.console.out, "");
}

}  // namespace
