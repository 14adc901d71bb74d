// Dumping definitions: the command text they give, their failures and
// limits, the script the template makes of them, and its lines.
#include <gtest/gtest.h>

#include "console_capture.h"
#include "command_text.h"
#include "definition.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;

namespace {

// Runs a definition's text as the dump run does and gives the command text.
Console commands_of(const std::string& definition, std::string& commands, int size_kb = 8,
                    int slot = 0, int game = 1, int exrom = 0) {
    // A fresh folder per call keeps definitions apart; size_kb, slot, game and exrom go to
    // run_definition unchanged.
    TempDir dir;
    std::string path = dir.write("def.lua", definition);
    return capture([&] { return run_definition(path, size_kb, slot, game, exrom, commands); });
}

// One case: its name becomes the test's suffix, the Lua text is the definition, and commands is
// the exact text expected from it.
struct DefinitionCase {
    const char* name;
    std::string definition;
    std::string commands;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.name; }

class DefinitionTest : public testing::TestWithParam<DefinitionCase> {};

TEST_P(DefinitionTest, GivesTheCommandText) {
    // Preset so that a run which left commands alone fails even the empty case, which expects "".
    std::string commands = "untouched";
    // Size 16, slot 7, game 0 and exrom 1 are what globals_and_shadowed_slot prints through
    // _G.slot, size_kb, game and exrom, while the bare slot and size read 0 0 as dump_cartridge's
    // own parameters.
    Console c = commands_of(GetParam().definition, commands, 16, 7, 0, 1);
    EXPECT_EQ(c.result, 1) << c.err;
    EXPECT_EQ(commands, GetParam().commands);
}

// Worked outputs: io_store(0xDE00, 5) gives "io 0xDE00 0x05", an address is padded to four hex
// digits (io_load(5) gives 0x0005), and dump_roml(0, 0x8000) wraps dc in sl 0 and sl 1; line ends
// may be LF, CRLF, CR alone or absent.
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
    // "dump_chip()\n" is 12 bytes; the loop adds 11-byte comment lines until at least 4084 bytes,
    // and resize cuts back to exactly 4084, ending in a comment without a line end.
    pad.resize(4096 - 12, '-');
    std::string fits = "dump_chip()\n" + pad;  // a last comment line without line end
    ASSERT_EQ(fits.size(), 4096u);
    std::string commands;
    Console c = commands_of(fits, commands);
    EXPECT_EQ(c.result, 1) << c.err;
    EXPECT_EQ(commands, "dc\n");

    TempDir dir;
    // One more dash makes 4097 bytes, one past the limit, so the file is refused before Lua runs.
    std::string path = dir.write("big.lua", fits + "-");
    c = capture([&] { return run_definition(path, 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Dumping definition file is too large.\nDumping definition: " + path +
                         " (more than 4096 bytes)\n");
}

TEST(Definition, ManyShortLinesStillAssemble) {
    // 4096 empty lines: each gets two spaces, more than an 8 KiB buffer holds.
    std::string commands;
    // 4095 line ends and "x" make 4096 bytes; the run fails only because x is not a statement, not
    // because the padded text overflowed.
    Console c = commands_of(std::string(4095, '\n') + "x", commands);
    EXPECT_EQ(c.result, 0) << "x is no statement";
    // 4085 line ends plus the 11 characters of dump_chip() are again 4096 bytes, and this one
    // succeeds.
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
    Console c = capture([&] { return run_definition(dir / "def.lua", 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    // The chunk is named by the file's path, so Lua's "path:line:" prefix points into the
    // definition itself, counting CR-only and CRLF line ends alike.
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
    // The loop would grow a table without bound; the run stops at the 64 MiB cap with a message
    // that has no file or line prefix.
    dir.write("def.lua", "local all = {}\nfor i = 1, 1e10 do all[i] = 'chip ' .. i end\n");
    Console c = capture([&] { return run_definition(dir / "def.lua", 8, 0, 1, 1, commands); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Error while executing Lua code.\nthe definition needs more than 64 MiB of memory\n");
}

// Only a regular file is read, and no more of it than can be a definition.
struct UnreadableCase {
    const char* name;
    // Takes the test's folder so a case can build its path inside it.
    std::string (*path)(const TempDir& dir);
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableTest : public testing::TestWithParam<UnreadableCase> {};

// A missing path, a folder, ".", an empty name, /dev/zero and a FIFO with no writer all give the
// same open message, without reading any of them.
TEST_P(UnreadableTest, IsRefusedAtOnce) {
    TempDir dir;
    std::string path = GetParam().path(dir);
    std::string commands;
    Console c = capture([&] { return run_definition(path, 8, 0, 1, 1, commands); });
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
                           // Makes a named pipe that nothing writes to.
                           mkfifo((d / "pipe.lua").c_str(), 0600);
                           return d / "pipe.lua";
                       }}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

TEST(Definition, WhatItPrintsGoesToStandardOutput) {
    std::string commands;
    // print goes to standard output and adds nothing to the commands.
    Console c = commands_of("print('hello from the definition')\n", commands);
    EXPECT_EQ(c.out, "hello from the definition\n");
}

TEST(Script, LongLinesArriveInIndentedPieces) {
    std::string line(300, 'a');
    std::string script = assemble_script(line + "\nb\n", 8, 0, 1, 1);
    // The 300 characters split as 127, 127 and 46 (254 + 46 = 300), each piece indented by two
    // spaces inside dump_cartridge's body.
    std::string body = "  " + line.substr(0, 127) + "  " + line.substr(127, 127) + "  " +
                       line.substr(254) + "\n  b\n";
    EXPECT_NE(script.find("function dump_cartridge (slot, size)\n" + body + "\nend\n"), std::string::npos);
}

TEST(Script, TemplateTakesTheSettings) {
    std::string script = assemble_script("", 256, 3, 0, 1);
    // The script must begin with the table t and the four settings in this order.
    EXPECT_EQ(script.rfind("t = {}\n\nsize_kb = 256\nslot = 3\ngame = 0\nexrom = 1\n\n", 0), 0u);
    EXPECT_NE(script.find("string.format(\"io 0x%04X 0x%02X\", adr, val)"), std::string::npos);
    // Counts the template's lines, so any change to the template must change 89 too.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 89);
}

TEST(Script, OnlyAStringResultCounts) {
    std::string commands, error;
    // A number result is refused even though Lua could turn 42 into text; only the string '42'
    // succeeds, and a script without entry_point gives 0.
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
    // CRLF and LF both end a line, an empty line is kept, and the last line is returned without a
    // line end.
    while (next_line(line, sizeof line, cursor)) {
        trim_trailing_space(line);
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"sl 0", "", "dc"}));
    char blanks[] = " \t\v\f\r\n";
    // All six whitespace characters are trimmed, leaving an empty string.
    trim_trailing_space(blanks);
    EXPECT_STREQ(blanks, "");
}

}  // namespace
