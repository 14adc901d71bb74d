// Dumping definitions and the dump run, against the stand-in board in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "console_capture.h"
#include "command_text.h"
#include "definition.h"
#include "dump.h"
#include "standin.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;

namespace {

// Runs a definition's text as the dump run does and gives the command text.
// capture, with a clock that stands still: every command takes no time.
template <typename F>
Console untimed(F f) {
    link_tick = [] { return 0u; };
    return capture(f);
}

Console commands_of(const std::string& definition, std::string& commands, int size_kb = 8,
                    int slot = 0, int game = 1, int exrom = 0) {
    TempDir dir;
    std::string path = dir.write("def.lua", definition);
    return untimed([&] { return run_definition(path, size_kb, slot, game, exrom, commands); });
}

struct DefinitionCase {
    const char* name;
    std::string definition;
    std::string commands;
};

void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.name; }

class DefinitionTest : public testing::TestWithParam<DefinitionCase> {};

TEST_P(DefinitionTest, GivesTheCommandText) {
    std::string commands = "untouched";
    Console c = commands_of(GetParam().definition, commands, 16, 7, 0, 1);
    EXPECT_EQ(c.result, 1) << c.err;
    EXPECT_EQ(commands, GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, DefinitionTest,
    testing::Values(
        DefinitionCase{"empty", "", ""},
        DefinitionCase{"one_chip", "dump_chip()\n", "dc\n"},
        DefinitionCase{"no_last_line_end", "assert_roml()\ndump_chip()", "sl 0\ndc\n"},
        DefinitionCase{"crlf_lines", "assert_romh()\r\ndeassert_romh()\r\n", "sh 0\nsh 1\n"},
        DefinitionCase{"line_helpers", "assert_roml() deassert_roml() assert_romh() deassert_romh()",
                       "sl 0\nsl 1\nsh 0\nsh 1\n"},
        DefinitionCase{"chip_helpers", "dump_roml(0, 0x8000)\ndump_romh()\n", "sl 0\ndc\nsl 1\nsh 0\ndc\nsh 1\n"},
        DefinitionCase{"io_formatting",
                       "io_store(0xDE00, 5)\nio_store(0xDF7F, 255)\nio_load(0xDE00)\nio_load(5)\n",
                       "io 0xDE00 0x05\nio 0xDF7F 0xFF\nio 0xDE00\nio 0x0005\n"},
        DefinitionCase{"io_read_formatting", "io_read(0xDF1F)\nio_read(0x1E)\n", "ir 0xDF1F\nir 0x001E\n"},
        DefinitionCase{"globals_and_shadowed_slot",
                       "table.insert(t, string.format('%d %d %d %d %d %d', slot, size, _G.slot, "
                       "size_kb, game, exrom))\n",
                       "0 0 7 16 0 1\n"},
        DefinitionCase{"bit32_is_there", "table.insert(t, 'x' .. bit32.band(0xDE05, 0xFF))\n",
                       "x5\n"},
        DefinitionCase{"result_kept_whole_past_a_nul", "table.insert(t, 'ab\\0cd')\n", std::string("ab\0cd\n", 6)},
        DefinitionCase{"cr_only_lines",
                       "for i = 1, 2 do\rassert_roml() deassert_roml() assert_romh()\r"
                       "deassert_romh() dump_chip()\rend\r-- a long line of its own: " +
                           std::string(200, '-') + "\rio_load(1)",
                       "sl 0\nsl 1\nsh 0\nsh 1\ndc\nsl 0\nsl 1\nsh 0\nsh 1\ndc\nio 0x0001\n"}),
    [](const testing::TestParamInfo<DefinitionCase>& info) { return info.param.name; });

TEST(Definition, SizeLimitIsInclusive) {
    std::string pad;
    while (pad.size() < 4096 - 12) pad += "-- padding\n";
    pad.resize(4096 - 12, '-');
    std::string fits = "dump_chip()\n" + pad;  // a last comment line without line end
    ASSERT_EQ(fits.size(), 4096u);
    std::string commands;
    Console c = commands_of(fits, commands);
    EXPECT_EQ(c.result, 1) << c.err;
    EXPECT_EQ(commands, "dc\n");

    TempDir dir;
    std::string path = dir.write("big.lua", fits + "-");
    c = untimed([&] { return run_definition(path, 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Dumping definition file is too large.\nDumping definition: " + path +
                         " (more than 4096 bytes)\n");
}

TEST(Definition, ManyShortLinesStillAssemble) {
    // 4096 empty lines: each gets two spaces, more than an 8 KiB buffer holds.
    std::string commands;
    Console c = commands_of(std::string(4095, '\n') + "x", commands);
    EXPECT_EQ(c.result, 0) << "x is no statement";
    c = commands_of(std::string(4085, '\n') + "dump_chip()", commands);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(commands, "dc\n");
}

// Lua's message follows the general one, its lines counted in the file.
struct FailureCase {
    const char* name;
    std::string definition;
    std::string message;  // the line after "Error while executing Lua code."
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, SaysWhatAndWhereInTheFile) {
    std::string commands;
    TempDir dir;
    dir.write("def.lua", GetParam().definition);
    Console c = untimed([&] { return run_definition(dir / "def.lua", 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Error while executing Lua code.\n" + dir / "def.lua" + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    testing::Values(
        FailureCase{"error_on_line_3", "dump_chip()\n\nerror('no')\n", ":3: no"},
        FailureCase{"runtime_error", "dump_chip()\nlocal x = nil + 1\n",
                    ":2: attempt to perform arithmetic on a nil value"},
        FailureCase{"syntax_error", "dump_chip()\nx = = 1\ndump_chip()\n", ":2: unexpected symbol near '='"},
        FailureCase{"unclosed_at_the_end", "for i = 1, 2 do\n  dump_chip()\n", ":2: 'end' expected (to close 'function' at line 1) near <eof>"},
        FailureCase{"inside_a_helper", "dump_chip()\nio_store(nil, 1)\n",
                    ":2: bad argument #2 to 'format' (number expected, got nil)"},
        FailureCase{"crlf_lines", "dump_chip()\r\n\r\nerror('no')\r\n", ":3: no"},
        FailureCase{"cr_only_lines", "dump_chip()\r\rerror('no')\r", ":3: no"},
        FailureCase{"os_exit", "dump_chip()\nos.exit(true)\n", ":2: os.exit is not allowed in a dumping definition"},
        FailureCase{"os_exit_with_status", "os.exit(0, true)", ":1: os.exit is not allowed in a dumping definition"},
        FailureCase{"error_object", "error({})", ":1: (error object is a table value)"},
        FailureCase{"not_a_string", "table.concat = function() return 5 end", ": the commands are a number value, not a string"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Definition, MemoryIsCapped) {
    std::string commands;
    TempDir dir;
    dir.write("def.lua", "local all = {}\nfor i = 1, 1e10 do all[i] = 'chip ' .. i end\n");
    Console c = untimed([&] { return run_definition(dir / "def.lua", 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Error while executing Lua code.\nthe definition needs more than 64 MiB of memory\n");
}

// Only a regular file is read, and no more of it than can be a definition.
struct UnreadableCase {
    const char* name;
    std::string (*path)(const TempDir& dir);
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableTest : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableTest, IsRefusedAtOnce) {
    TempDir dir;
    std::string path = GetParam().path(dir);
    std::string commands;
    Console c = untimed([&] { return run_definition(path, 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Could not open dumping definition file.\nDumping definition: " + path + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Unreadable, UnreadableTest,
    testing::Values(
        UnreadableCase{"missing", [](const TempDir&) { return std::string("/nonexistent/def.lua"); }},
        UnreadableCase{"folder", [](const TempDir& d) { return d.path(); }},
        UnreadableCase{"dot", [](const TempDir&) { return std::string("."); }},
        UnreadableCase{"empty_name", [](const TempDir&) { return std::string(); }},
        UnreadableCase{"endless_device", [](const TempDir&) { return std::string("/dev/zero"); }},
        UnreadableCase{"pipe_without_writer", [](const TempDir& d) {
                           mkfifo((d / "pipe.lua").c_str(), 0600);
                           return d / "pipe.lua";
                       }}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

TEST(Definition, WhatItPrintsGoesToStandardOutput) {
    std::string commands;
    Console c = commands_of("print('hello from the definition')\n", commands);
    EXPECT_EQ(c.out, "hello from the definition\n");
}

TEST(Script, LongLinesArriveInIndentedPieces) {
    std::string line(300, 'a');
    std::string script = assemble_script(line + "\nb\n", 8, 0, 1, 1);
    std::string body = "  " + line.substr(0, 127) + "  " + line.substr(127, 127) + "  " +
                       line.substr(254) + "\n  b\n";
    EXPECT_NE(script.find("function dump_cartridge (slot, size)\n" + body + "\nend\n"), std::string::npos);
}

TEST(Script, TemplateTakesTheSettings) {
    std::string script = assemble_script("", 256, 3, 0, 1);
    EXPECT_EQ(script.rfind("t = {}\n\nsize_kb = 256\nslot = 3\ngame = 0\nexrom = 1\n\n", 0), 0u);
    EXPECT_NE(script.find("string.format(\"io 0x%04X 0x%02X\", adr, val)"), std::string::npos);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 89);
}

TEST(Script, OnlyAStringResultCounts) {
    std::string commands, error;
    EXPECT_EQ(run_script("function entry_point() return 42 end", commands, error), 0);
    EXPECT_EQ(run_script("function entry_point() return '42' end", commands, error), 1);
    EXPECT_EQ(commands, "42");
    EXPECT_EQ(run_script("", commands, error), 0) << "no entry_point";
}

TEST(NextLine, SplitsAndTrims) {
    const char* text = "sl 0 \r\n\ndc";
    const char* cursor = text;
    char line[128];
    std::vector<std::string> lines;
    while (next_line(line, sizeof line, cursor)) {
        trim_trailing_space(line);
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"sl 0", "", "dc"}));
    char blanks[] = " \t\v\f\r\n";
    trim_trailing_space(blanks);
    EXPECT_STREQ(blanks, "");
}

// A dump run against the stand-in board.
struct DumpResult {
    Console console;
    std::string definition_path, output_path;
    std::vector<std::string> commands;  // what the board was asked
    std::vector<uint8_t> file;
    bool file_exists = false;
    std::vector<std::vector<uint8_t>> served;
};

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
    run.console = untimed([&] { return run_dump(port, settings, file, held); });
    file.discard_if_empty();
    run.commands = port.monitor.commands;
    run.served = port.monitor.served;
    run.file_exists = std::filesystem::exists(output);
    if (run.file_exists) run.file = testsupport::read_bytes(output);
    return run;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& chips) {
    std::vector<uint8_t> all;
    for (const auto& c : chips) all.insert(all.end(), c.begin(), c.end());
    return all;
}

TEST(DumpRun, RunsCommandsInOrderWithTheirLabels) {
    DumpResult run = dump("assert_roml()\ndeassert_roml()\ndump_chip()\n"
                   "table.insert(t, 'tc 5  \\r')\n");
    EXPECT_EQ(run.console.result, 1) << run.console.err;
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

TEST(DumpRun, ChipsAreAppendedInCommandOrder) {
    DumpResult run = dump("dump_chip()\nio_store(0xDE00, 1)\ndump_chip()\n");
    EXPECT_EQ(run.console.result, 1);
    ASSERT_EQ(run.file.size(), 16384u);
    EXPECT_EQ(run.file, joined({standin::chip_contents(0), standin::chip_contents(1)}));
}

// io_read's byte on its progress line; a firmware without the command
// gives none, and the dump goes on.
TEST(DumpRun, IoReadShowsTheByte) {
    for (int value : {0x5A, -1}) {
        standin::Config config;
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

TEST(DumpRun, AFailingThirdChipKeepsTheFirstTwo) {
    standin::Config config;
    config.fault = standin::Fault::short_chip;
    config.fault_at = 5;  // rg, re, mb, dc, dc, dc
    DumpResult run = dump("dump_chip() dump_chip() dump_chip() dump_chip()", config);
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
    DumpResult run = dump(definition, {}, {{0, 0x8000, {kept, kept}, false, "the reads at power-up"}});
    EXPECT_EQ(run.console.result, 1) << run.console.err;
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re", "mb", "io 0xDE00", "dc"}));
    EXPECT_NE(run.console.out.find("Dumping chip...\t\ttaken from the reads at power-up.\n"), std::string::npos)
        << run.console.out;
    EXPECT_EQ(run.file, joined({kept, standin::chip_contents(0)}));

    std::vector<uint8_t> other = kept;
    other[0x10] = 0x00;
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
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re"}));
}

TEST(DumpRun, LineStatesReachTheDefinition) {
    standin::Config config;
    config.game = '0';
    config.exrom = 'H';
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
    DumpResult run = dump(GetParam().definition);
    EXPECT_EQ(run.console.result, 0);
    std::string err = run.console.err;
    for (size_t at; (at = err.find(run.definition_path)) != std::string::npos;)
        err.replace(at, run.definition_path.size(), "def.lua");
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(run.commands, (std::vector<std::string>{"rg", "re"}));
    EXPECT_FALSE(run.file_exists);
}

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
    Console c = untimed([&] { return run_dump(port, settings, output); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Could not open dumping definition file.\nDumping definition: " + dir / "none.lua" + "\n");
    EXPECT_EQ(port.monitor.commands, (std::vector<std::string>{"rg", "re"}));
}

TEST(DumpRun, SilentBoardFailsAtSynchronisation) {
    standin::Config config;
    config.fault = standin::Fault::silent;
    DumpResult run = dump("dump_chip()", config);
    EXPECT_EQ(run.console.result, 0);
    EXPECT_EQ(run.console.err, "Timeout synchronizing with device.\n");
    EXPECT_EQ(run.console.out, "");
}

}  // namespace
