// The command line, run as the user runs it: the real binary in a scratch
// folder. A port name that exists nowhere shows that the options were taken.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "version.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

// Every run's standard output starts with this text; sizeof BANNER - 1 leaves out the closing NUL,
// so comparing or cutting that many bytes covers exactly the banner and its blank line.
const char BANNER[] =
    "Brindle C64 cartridge dumper - Copyright (c) 2026 the Brindle developers. Free software: GNU GPL v3 or later.\n"
    "\n";

// One run of the binary in a fresh folder; every case expects exit status 1 and is judged only by
// standard error and whether the usage text was printed.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    // Each is written holding "x", so a name listed here makes the output-exists check fire.
    std::vector<std::string> files;  // created in the working directory first
    std::string err;                 // exact standard error
    bool usage;                      // standard output holds the usage text
};

// Google Test prints a parameter with this when a case fails; only the name is shown, not the
// argument vectors.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// What follows a port that did not open depends on the boards this machine
// has; it becomes one marker here.
const std::string BOARD_LIST = "[board list]";

// Cuts standard error at the first of the two headings found and puts the marker in its place. For
// example, "Unable to open port COM6.\nNo such file or directory.\nNo Brindle board found.\n"
// becomes "Unable to open port COM6.\nNo such file or directory.\n[board list]". Text with neither
// heading comes back unchanged.
std::string without_board_list(const std::string& err) {
    for (const char* head : {"No Brindle board found.\n", "Brindle boards connected:\n"}) {
        size_t at = err.find(head);
        if (at != std::string::npos) return err.substr(0, at) + BOARD_LIST;
    }
    return err;
}

class CliTest : public testing::TestWithParam<CliCase> {};

// Runs the real binary with the case's arguments, inside a scratch folder that holds the case's
// files.
TEST_P(CliTest, ChecksTheCommandLine) {
    const CliCase& c = GetParam();
    TempDir dir;
    for (const std::string& f : c.files) dir.write(f, "x");
    std::vector<std::string> argv{BRINDLE_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_board_list(r.err), c.err);
    // ASSERT rather than EXPECT: without the banner the usage check below has nothing sound to
    // look at, so the case stops here.
    ASSERT_EQ(r.out.compare(0, sizeof BANNER - 1, BANNER), 0) << r.out;
    // The usage line names the binary by the path it was started with, so BRINDLE_EXE is matched
    // as given.
    EXPECT_EQ(r.out.find("Usage:\n   " + std::string(BRINDLE_EXE) + " [options] <communication port>\n") !=
                  std::string::npos,
              c.usage)
        << r.out;
}

// COM6 exists nowhere, so a run that reaches this error has accepted every option before the port.
// The system's reason follows, then whatever board list this machine gives, folded into the
// marker.
const std::string NO_PORT = "Unable to open port COM6.\nNo such file or directory.\n" + BOARD_LIST;
// The three value errors; each one ends the run before any port is opened.
const std::string SLOT = "Valid slot indexes are positive 8-bit integers.\n";
const std::string SIZE = "Valid size values are positive integers.\n";
const std::string TIMEOUT = "Valid timeout values are positive integers.\n";

// The cases fix the edges: slot 255 is taken and 256 and 0 are not; a lone -x is passed over, but
// "-x 5 COM6" prints the usage; in "-t 0 -l 0" only the timeout error is shown; "5x" is read as 5.
// The last -o decides which existing file stops the run.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CliTest,
    testing::Values(
        CliCase{"no_arguments", {}, {}, "", true},
        CliCase{"slot_255", {"-l", "255", "COM6"}, {}, NO_PORT, false},
        CliCase{"slot_256", {"-l", "256", "COM6"}, {}, SLOT, false},
        CliCase{"slot_0", {"-l", "0", "COM6"}, {}, SLOT, false},
        CliCase{"size_1", {"-s", "1", "COM6"}, {}, NO_PORT, false},
        CliCase{"size_0", {"-s", "0", "COM6"}, {}, SIZE, false},
        CliCase{"size_negative", {"-s", "-8", "COM6"}, {}, SIZE, false},
        CliCase{"unknown_option_alone", {"-x", "COM6"}, {}, NO_PORT, false},
        CliCase{"unknown_option_takes_no_value", {"-x", "5", "COM6"}, {}, "", true},
        CliCase{"option_after_port", {"COM6", "-o", "a.bin"}, {}, "", true},
        CliCase{"last_output_wins", {"-o", "a.bin", "-o", "b.bin", "COM6"}, {"b.bin"},
                "Output file \"b.bin\" exists.\n", false},
        CliCase{"earlier_output_forgotten", {"-o", "a.bin", "-o", "b.bin", "COM6"}, {"a.bin"}, NO_PORT,
                false},
        CliCase{"default_output_exists", {"COM6"}, {"output.bin"}, "Output file \"output.bin\" exists.\n",
                false},
        CliCase{"update_checks_output_too", {"-u", "COM7", "COM6"}, {"output.bin"},
                "Output file \"output.bin\" exists.\n", false},
        CliCase{"first_bad_option_wins", {"-t", "0", "-l", "0"}, {}, TIMEOUT, false},
        CliCase{"long_option_name", {"-timeout", "30", "COM6"}, {}, NO_PORT, false},
        CliCase{"trailing_text_ignored", {"-t", "5x", "COM6"}, {}, NO_PORT, false},
        CliCase{"huge_timeout", {"-t", "99999999999", "COM6"}, {}, NO_PORT, false},
        CliCase{"timeout_not_a_number", {"-t", "abc", "COM6"}, {}, TIMEOUT, false},
        CliCase{"size_not_a_number", {"-s", "x16", "COM6"}, {}, SIZE, false},
        CliCase{"slot_not_a_number", {"-l", "", "COM6"}, {}, SLOT, false},
        CliCase{"value_missing_at_end", {"-t"}, {}, "", true},
        CliCase{"path_missing_at_end", {"COM6", "-f"}, {}, "", true},
        CliCase{"definition_missing_at_end", {"-f"}, {}, "", true},
        CliCase{"not_a_serial_port", {"./plain"}, {"plain"}, "Unable to reconfigure port ./plain.\n", false},
        CliCase{"device_folder_retry", {"null"}, {}, "Unable to reconfigure port null.\n", false},
        CliCase{"identify_and_dump_chooses_the_definition", {"-a", "-f", "ocean_type_a.lua", "COM6"}, {},
                "-a finds the definition and the size itself: leave out -f and -s.\n", false},
        CliCase{"identify_chooses_the_size", {"-s", "64", "-i", "COM6"}, {},
                "-i finds the definition and the size itself: leave out -f and -s.\n", false},
        CliCase{"identify_and_dump_takes_an_output", {"-a", "-o", "a.crt", "COM6"}, {}, NO_PORT, false},
        CliCase{"no_retry_with_folder", {"./null"}, {}, "Unable to open port ./null.\nNo such file or directory.\n" + BOARD_LIST, false}),
    [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// The head is checked up to "Acknowledgements:" only, and everything from "Usage:" to the end is
// checked exactly.
TEST(Cli, UsageTextIsComplete) {
    testsupport::RunResult r = testsupport::run_program({BRINDLE_EXE});
    const std::string prog = BRINDLE_EXE;
    // The banner is already checked by the parameterised test, so it is cut off here.
    std::string usage = r.out.substr(sizeof BANNER - 1);
    std::string head = usage.substr(0, usage.find("Usage:"));
    const std::string expected_head =
        "Firmware version included: v" BRINDLE_VERSION_TEXT "\n"
        "\n"
        "Licence:\n"
        "   brindle and the Brindle firmware are free software under the GNU General Public License,\n"
        "   version 3 or later; the board's design is under the CERN-OHL-S-2.0. There is NO WARRANTY.\n"
        "   The terms are in LICENSE (in share/doc/brindle, or in the Windows zip's folder).\n"
        "\n"
        "Acknowledgements:\n";
    // Only a prefix of the head is compared, so the acknowledgement lines after it can change
    // without breaking this test.
    EXPECT_EQ(head.substr(0, expected_head.size()), expected_head);
    EXPECT_EQ(usage.substr(usage.find("Usage:")),
              "Usage:\n"
              "   " + prog + " [options] <communication port>\n"
              "\n"
              "Options:\n"
              "   -t <timeout>: Idle timeout in seconds (defaults to 60)\n"
              "   -s <size>: Size of the cartridge in kilobytes (defaults to 8)\n"
              "   -l <slot>: Slot index to dump (defaults to 0)\n"
              "   -f <filename.lua>: Dumping definition filename (defaults to \"standard.lua\")\n"
              "   -o <filename.bin>: Output filename (defaults to \"output.bin\")\n"
              "      A name ending in .crt writes a VICE cartridge image instead of raw chips\n"
              "   -n <name>: Cartridge name in a .crt (defaults to the output file's name)\n"
              "   -r: Verify: read every chip until each byte has settled on one value\n"
              "   -p: Plain output: no progress line at the bottom of the terminal\n"
              "   -c <image>: Compare the dump with a known .bin or .crt image\n"
              "   -m <path>: Match the dump against known images: a folder of .crt, .bin, .zip and\n"
              "      .dat files, or one such file (give -m again for more)\n"
              "   -d <file.dat>: Add the dump's chip checksums to a Logiqx DAT file (made if missing)\n"
        "   -x: No report: leave out the .txt beside the output that tells how the dump was made\n"
              "   -i: Identify the cartridge: its type, size and the command line that dumps it\n"
              "   -a: Identify the cartridge, then dump it with the matching definition\n"
              "      (the output defaults to \"output.crt\")\n"
              "\n"
              "Admin tasks:\n"
              "   -u <bootloader port>: Update the Brindle firmware\n"
              "\n"
              "Examples:\n"
              "   " + prog + " -o \"Diagnostic Cart Test ROM 1.bin\" COM6\n"
              "   " + prog + " -f ar5.lua -o \"Action Replay VI.bin\" COM6\n"
              "   " + prog + " -f ocean_type_a.lua -s 256 -o \"Robocop 2.bin\" COM6\n"
              "   " + prog + " -f ocean_type_b.lua -s 128 -o \"Navy Seals.bin\" COM6\n");
}

// The usage text's options and their lines, from "Usage:" to the line
// before "Examples:", with the program's path as "brindle".
std::string usage_block() {
    // Run with no arguments, the binary prints the usage text.
    std::string out = testsupport::run_program({BRINDLE_EXE}).out;
    size_t from = out.find("Usage:\n"), to = out.find("Examples:\n");
    if (from == std::string::npos || to == std::string::npos) return "";
    // 7 is the length of "Usage:\n", so the block starts at the program line. If either marker is
    // missing, the result is empty, which the README test catches.
    std::string block = out.substr(from + 7, to - from - 7);
    const std::string program = std::string("   ") + BRINDLE_EXE + " ";
    // The README shows the program as "brindle", so the leading "   <binary path> " of the first
    // line becomes "brindle ". rfind at position 0 is a starts-with test.
    if (block.rfind(program, 0) == 0) block = "brindle " + block.substr(program.size());
    while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\n\n") == 0) block.pop_back();
    // The loop above leaves the block ending in a single newline, so it fits directly before a
    // closing ``` fence.
    return block;
}

// Reads a file of the source tree whole, by its path relative to BRINDLE_SOURCE_DIR.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(BRINDLE_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each option of the usage text, "-t" and the name of its value ("timeout";
// empty for a flag).
std::map<std::string, std::string> usage_options() {
    // Maps each option to the name of its value, for example "   -t <timeout>: Idle..." to {"-t",
    // "timeout"} and "   -r: Verify..." to {"-r", ""}, because an unmatched group converts to an
    // empty string.
    std::map<std::string, std::string> options;
    std::istringstream lines(usage_block());
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, std::regex("^   (-[a-z])(?: <([^>]*)>)?:"))) options[m[1]] = m[2];
    return options;
}

// A section of a manual page as it reads: the font macros' words put
// together as groff sets them (.B and .I with spaces, the alternating ones
// without), "\-" and "\ " as the characters they stand for, a line of its
// own for each .TP item's tag and each .br.
std::vector<std::string> man_section(const std::string& page, const std::string& name) {
    std::istringstream in(page);
    std::vector<std::string> lines;
    std::string current;
    bool inside = false, tag = false;
    auto flush = [&] {
        if (!current.empty()) lines.push_back(current);
        current.clear();
    };
    for (std::string line; std::getline(in, line);) {
        // A .SH line either ends the section being gathered or, if its title matches the name
        // exactly, starts it.
        if (line.rfind(".SH ", 0) == 0) {
            if (inside) break;
            inside = line == ".SH " + name;
            continue;
        }
        if (!inside) continue;
        for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
        for (size_t at; (at = line.find("\\ ")) != std::string::npos;) line.replace(at, 2, " ");
        // These macros end the line being built. After .TP, the next line of text is the item's
        // tag and gets a line of its own.
        if (line == ".br" || line == ".TP" || line == ".PP") {
            flush();
            tag = line == ".TP";
            continue;
        }
        std::string text = line;
        std::smatch m;
        // For example, after the escapes are replaced, ".BI -t \" timeout\"" gives the words "-t"
        // and " timeout", joined with no space into "-t timeout". ".B" and ".I" join their words
        // with spaces.
        if (std::regex_match(line, m, std::regex(R"(\.(B|I|BI|IB|RB|BR|IR|RI)\s+(.*))"))) {
            std::vector<std::string> words;
            // A word is either a quoted string, taken without its quotes and with spaces inside
            // kept, or a run of characters that are not spaces.
            std::regex word(R"("([^"]*)\"|(\S+))");
            std::string rest = m[2];
            for (auto it = std::sregex_iterator(rest.begin(), rest.end(), word); it != std::sregex_iterator(); ++it)
                words.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
            const std::string glue = m[1].length() == 1 ? " " : "";
            text.clear();
            for (size_t i = 0; i < words.size(); ++i) text += (i ? glue : "") + words[i];
        }
        current += (current.empty() ? "" : " ") + text;
        if (tag) {
            flush();
            tag = false;
        }
    }
    // The last line of the section has no macro after it to end it.
    flush();
    return lines;
}

TEST(Cli, ReadmeShowsTheUsageText) {
    const std::string block = usage_block();
    // An empty block, which usage_block returns when a marker is missing, would let the README
    // check below pass on any bare fence.
    ASSERT_NE(block.find("Options:\n"), std::string::npos);
    const std::string readme = source_file("README.md");
    EXPECT_NE(readme.find("```\n" + block + "```\n"), std::string::npos)
        << "README.md's usage block differs from the program's usage text:\n" << block;
}

// Every option of the usage text, and -b (which the usage text leaves out),
// is in the manual page's synopsis and has an item under OPTIONS, with its
// value named as the usage text names it; the page has no other option.
TEST(Cli, ManualPageNamesTheOptionsAsTheUsageTextDoes) {
    // 15 is the count of options in the usage text: -t, -s, -l, -f, -o, -n, -r, -p, -c, -m, -d,
    // -x, -i, -a and -u.
    std::map<std::string, std::string> options = usage_options();
    ASSERT_EQ(options.size(), 15u);
    options["-b"] = "";
    const std::string page = source_file("dist/brindle.1");
    std::string synopsis;
    for (const std::string& line : man_section(page, "SYNOPSIS")) synopsis += line + "\n";
    std::map<std::string, std::string> items;
    std::smatch m;
    for (const std::string& line : man_section(page, "OPTIONS"))
        if (std::regex_match(line, m, std::regex("(-[a-z])(?: (.*))?"))) items[m[1]] = m[2];
    // The maps are compared whole, so an item the usage text lacks fails the test as surely as one
    // that is missing.
    EXPECT_EQ(items, options) << "the items under OPTIONS";
    for (const auto& [option, value] : options) {
        // A flag is followed by the end of its brackets, a choice or the
        // line's end; an option with a value by its value's name, whole.
        size_t seen = 0;
        for (size_t at = synopsis.find(option); at != std::string::npos; at = synopsis.find(option, at + 1)) {
            // Occurrences inside a longer word are skipped, for example the "-n" in "file-name",
            // where it follows the letter 'e'.
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(synopsis[at - 1])) || synopsis[at - 1] == '-')) continue;
            ++seen;
            std::string rest = synopsis.substr(at + option.size());
            std::string after = value.empty() ? rest.substr(0, 1) : rest.substr(0, value.size() + 2);
            // For a flag, the next character must be ']', '|' or a newline. For an option with a
            // value, it must be " " plus the whole name, then ']', a space or a newline, so "-t
            // timeouts" fails where "-t timeout]" passes.
            bool named = value.empty() ? std::string("]|\n").find(rest[0]) != std::string::npos
                                       : rest.compare(0, value.size() + 1, " " + value) == 0 &&
                                             std::string("] \n").find(rest[value.size() + 1]) != std::string::npos;
            EXPECT_TRUE(named) << option << " is followed by \"" << after << "\" in the synopsis, not by \""
                               << (value.empty() ? "" : " " + value) << "\"";
        }
        // Each option must appear at least once in the synopsis.
        EXPECT_GT(seen, 0u) << option << " is not in the synopsis:\n" << synopsis;
    }
}

}  // namespace
