// The host binary end to end against the stand-in board behind a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "process.h"
#include "standin.h"
#include "temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& chips) {
    std::vector<uint8_t> all;
    for (const auto& c : chips) all.insert(all.end(), c.begin(), c.end());
    return all;
}

// Progress lines with their times blanked, so they can be compared whole.
std::string untimed(const std::string& out) {
    // The pattern needs exactly three decimals, so "succeeded in 0.125 seconds" becomes "succeeded
    // in T seconds", while a time printed with another number of decimals is left as it is and the
    // comparison fails.
    return std::regex_replace(out, std::regex("succeeded in [0-9]+\\.[0-9]{3} seconds"),
                              "succeeded in T seconds");
}

struct Dump {
    RunResult result;
    std::string output;  // the output file's path
};

// Writes the definition into dir as def.lua and runs the program there with the options between
// "-f def.lua" and the port, which always comes last. The returned path is always dir/output.bin,
// even when the options name another output file.
Dump dump(standin::Pty& board, const TempDir& dir, const std::string& definition,
          std::vector<std::string> options = {}) {
    dir.write("def.lua", definition);
    std::vector<std::string> argv{BRINDLE_EXE, "-f", "def.lua"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(board.path());
    return {testsupport::run_program(argv, dir.path()), dir / "output.bin"};
}

// The summary of a run that wrote the stand-in's first two chips.
const std::string TWO_CHIPS_WRITTEN =
    "Wrote 16384 bytes in 2 chips to \"output.bin\"; CRC32 3dfdfa5c, SHA-1 "
    "dc2735d36894d55a4e9a88dc85104b924290d2c9.\n"
    "Not a known dump: no cartridge of 16 KiB in the lists of known dumps shares a chip with it.\n";

// Two 8192-byte chips make the 16384 bytes, and the file must equal them in the order served. The
// script's io_store(0xDE00, 1) must reach the board as "io 0xDE00 0x01", with the value as two hex
// digits.
TEST(PtyDump, DumpsChipsAroundAnIoWrite) {
    standin::Pty board;
    TempDir dir;
    Dump d = dump(board, dir, "assert_roml()\ndump_chip()\nio_store(0xDE00, 1)\ndump_chip()\n");
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_EQ(d.result.err, "");
    std::vector<uint8_t> file = testsupport::read_bytes(d.output);
    EXPECT_EQ(file.size(), 16384u);
    EXPECT_EQ(file, joined(board.served()));
    EXPECT_EQ(board.commands(),
              (std::vector<std::string>{"rg", "re", "sl 0", "mb", "dc", "io 0xDE00 0x01", "dc"}));
    // Cuts off everything printed before "Reading GAME", so the banner is not part of the
    // comparison.
    std::string out = d.result.out.substr(d.result.out.find("Reading GAME"));
    EXPECT_EQ(untimed(out),
              "Reading GAME  state...\tsucceeded in T seconds.\n"
              "Reading EXROM state...\tsucceeded in T seconds.\n"
              "GAME: H, EXROM: L.\n"
              "Executing Lua script \"def.lua\".\n"
              "Setting up line...\tsucceeded in T seconds.\n"
              "Setting up binary output...\tsucceeded in T seconds.\n"
              "Dumping chip...\t\tsucceeded in T seconds.\n"
              "Setting up IO...\tsucceeded in T seconds.\n"
              "Dumping chip...\t\tsucceeded in T seconds.\n" + TWO_CHIPS_WRITTEN);
}

// With only the port given and no -f, the program picks a definition itself. The test expects that
// definition to read one chip and end with "sl 1", leaving just chip 0 in the default output.bin.
TEST(PtyDump, ShippedStandardDefinitionIsFoundByName) {
    standin::Pty board;  // /GAME high, /EXROM low: an 8 KiB cartridge
    TempDir dir;
    RunResult r = testsupport::run_program({BRINDLE_EXE, board.path()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.commands(), (std::vector<std::string>{"rg", "re", "sl 0", "mb", "dc", "sl 1"}));
    EXPECT_EQ(testsupport::read_bytes(dir / "output.bin"), standin::chip_contents(0));
}

TEST(PtyDump, DefinitionsLoadCModulesAgainstTheProgram) {
    standin::Pty board;
    TempDir dir;
    // LUA_TEST_MODULE_DIR is pasted into the Lua string by literal concatenation. The string "tc
    // 7" returned by the module's command() and put into t is expected to reach the board as a
    // command after rg and re.
    Dump d = dump(board, dir,
                  "package.cpath = '" LUA_TEST_MODULE_DIR "/?.so'\n"
                  "table.insert(t, require('brindle_test_module').command())\n");
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_EQ(board.commands(), (std::vector<std::string>{"rg", "re", "tc 7"}));
}

TEST(PtyDump, TwoRunsInARowEachGetTheBanner) {
    standin::Pty board;
    TempDir dir;
    Dump first = dump(board, dir, "dump_chip()");
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    // Moves the first output aside, because a second run on an existing output.bin would be
    // refused with "exists" (see TwoRunsOnOneNameNeverShareTheFile).
    std::rename(first.output.c_str(), (dir / "first.bin").c_str());
    Dump second = dump(board, dir, "dump_chip()");
    EXPECT_EQ(second.result.status, 0) << second.result.err << second.result.out;
    EXPECT_EQ(testsupport::read_bytes(second.output), standin::chip_contents(0));
}

struct FaultCase {
    const char* name;
    standin::Config config;
    std::vector<std::string> options;
    int status;
    std::string out_tail;  // how standard output ends
    std::string err;
    size_t file_size;      // 0: no file
};

// Makes gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PtyFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PtyFault, EndsAsTheUserExpects) {
    const FaultCase& c = GetParam();
    standin::Pty board(c.config);
    TempDir dir;
    Dump d = dump(board, dir, "dump_chip()\ndump_chip()\n", c.options);
    EXPECT_EQ(d.result.status, c.status);
    EXPECT_EQ(d.result.err, c.err);
    std::string out = untimed(d.result.out);
    // Guards the next line: if out were shorter than the tail, the unsigned subtraction would wrap
    // around.
    ASSERT_GE(out.size(), c.out_tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.out_tail.size()), c.out_tail) << out;
    bool exists = access(d.output.c_str(), F_OK) == 0;
    EXPECT_EQ(exists ? testsupport::read_bytes(d.output).size() : 0u, c.file_size);
    if (exists) {
        std::vector<uint8_t> file = testsupport::read_bytes(d.output);
        std::vector<uint8_t> served = joined(board.served());
        // Truncates what the board served to the file's length, so the file must be a prefix of
        // the served chips in order. For example, with an 8192-byte file only the first chip is
        // compared.
        served.resize(file.size());
        EXPECT_TRUE(file == served) << "only chips the board served whole, in order";
    }
}

using standin::Fault;
// The three expected lines, as they read after untimed; each ends with a newline so they can be
// joined into a tail.
const std::string CHIP_OK = "Dumping chip...\t\tsucceeded in T seconds.\n";
const std::string CHIP_FAILED = "Dumping chip...\t\tfailed.\n";
const std::string BINARY_OK = "Setting up binary output...\tsucceeded in T seconds.\n";

// Commands, counted from 0: rg, re, mb, dc, dc.
standin::Config fault(Fault f, int at, int missing = 1) {
    standin::Config config;
    config.fault = f;
    // fault_at indexes the commands listed above. At 3 the first "dc" is hit and no file is left;
    // at 4 the second is hit and the file keeps 8192 bytes, as the extra_byte cases expect.
    config.fault_at = at;
    // The short-chip cases pass 1 and 4 here; every other case keeps the default of 1.
    config.missing = missing;
    return config;
}

standin::Config left_listing() {
    standin::Config config;
    config.listing = true;
    return config;
}

// The silent board's run ends right after the banner's blank line, with only a timeout on standard
// error. "-timeout 1" is checked as a long spelling of "-t 1". The final lambda gives each
// generated test its case's name.
INSTANTIATE_TEST_SUITE_P(
    Faults, PtyFault,
    testing::Values(
        FaultCase{"garbage_before_every_prompt", fault(Fault::garbage_before_prompt, 0), {}, 1,
                  BINARY_OK + CHIP_FAILED, "", 0},
        FaultCase{"silent_board", fault(Fault::silent, 0), {}, 1, "GNU GPL v3 or later.\n\n",
                  "Timeout synchronizing with device.\n", 0},
        FaultCase{"wrong_echo", fault(Fault::wrong_echo, 4), {}, 1, CHIP_OK + CHIP_FAILED, "", 8192},
        FaultCase{"unplugged_mid_chip", fault(Fault::disconnect_mid_chip, 3), {}, 1, BINARY_OK + CHIP_FAILED, "", 0},
        FaultCase{"stalled_chip_with_long_option", fault(Fault::stall_chip, 4), {"-timeout", "1"}, 1,
                  CHIP_OK + "Dumping chip...\t\ttimed out.\n", "", 8192},
        FaultCase{"stray_output_after_prompt", fault(Fault::garbage_after_prompt, 2), {"-t", "1"}, 1, BINARY_OK,
                  "Timeout synchronizing with device.\n", 0},
        FaultCase{"left_in_listing_mode", left_listing(), {}, 0, CHIP_OK + CHIP_OK + TWO_CHIPS_WRITTEN, "", 16384},
        FaultCase{"extra_byte_in_first_chip", fault(Fault::extra_byte, 3), {}, 1, BINARY_OK + CHIP_FAILED, "", 0},
        FaultCase{"extra_byte_in_second_chip", fault(Fault::extra_byte, 4), {}, 1, CHIP_OK + CHIP_FAILED, "", 8192},
        FaultCase{"chip_1_byte_short_then_prompt", fault(Fault::short_chip_then_prompt, 4, 1), {"-t", "1"}, 1,
                  CHIP_OK + CHIP_FAILED, "", 8192},
        FaultCase{"chip_4_bytes_short_then_prompt", fault(Fault::short_chip_then_prompt, 3, 4), {"-t", "1"}, 1,
                  BINARY_OK + CHIP_FAILED, "", 0}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Two runs started together with one output name: one has the file, the
// other stops before its board is told anything.
TEST(PtyOutput, TwoRunsOnOneNameNeverShareTheFile) {
    TempDir dir;
    // Eight chips make each run long enough for the two runs to overlap at the output file.
    dir.write("def.lua", "for i = 1, 8 do dump_chip() end\n");
    standin::Pty first_board, second_board;
    RunResult first, second;
    // Each thread writes only its own RunResult, which is read only after both joins.
    std::thread one([&] { first = testsupport::run_program({BRINDLE_EXE, "-f", "def.lua", first_board.path()}, dir.path()); });
    std::thread two([&] { second = testsupport::run_program({BRINDLE_EXE, "-f", "def.lua", second_board.path()}, dir.path()); });
    one.join();
    two.join();
    EXPECT_EQ(first.status + second.status, 1) << first.err << second.err;
    // The run with a nonzero status is taken to be the one refused.
    const RunResult& loser = first.status ? first : second;
    EXPECT_EQ(loser.err, "Output file \"output.bin\" exists.\n");
    // The refused run's board must not have received a single command, so the output-file check
    // comes before any talk with the board.
    EXPECT_TRUE((first.status ? first_board : second_board).commands().empty());
    // 8 × 8192 = 65536 bytes: the file holds the winner's eight chips and nothing from the other
    // run.
    EXPECT_EQ(testsupport::read_bytes(dir / "output.bin").size(), 8u * 8192);
}

// A file size limit fails the output file's writes part way into the second
// chip, as a full disk does.
TEST(PtyOutput, WriteFailureKeepsOnlyWholeChips) {
    standin::Pty board;
    TempDir dir;
    dir.write("def.lua", "dump_chip()\ndump_chip()\ndump_chip()\n");
    RunResult r = testsupport::run_program(
        {"/usr/bin/prlimit", "--fsize=12288", BRINDLE_EXE, "-f", "def.lua", board.path()}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write to output file.\n\"output.bin\": File too large.\n");
    std::string out = untimed(r.out);
    EXPECT_EQ(out.substr(out.find("Dumping")), CHIP_OK + CHIP_FAILED);
    EXPECT_EQ(testsupport::read_bytes(dir / "output.bin"), standin::chip_contents(0));
}

TEST(PtyOutput, MissingFolderIsReportedBeforeTheBoardIsTouched) {
    standin::Pty board;
    TempDir dir;
    RunResult r = testsupport::run_program({BRINDLE_EXE, "-o", "none/out.bin", board.path()}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open output file for writing.\n\"none/out.bin\": No such file or directory.\n");
    // received() is the raw byte stream, so not even "rg" may have been sent when the folder is
    // missing.
    EXPECT_TRUE(board.received().empty());
}

// Definitions that must not end in status 0: each stops after the line
// reads with its message, and leaves no output file.
struct DefinitionCase {
    const char* name;
    std::vector<std::string> options;
    std::string err_start;
};

void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.name; }

class PtyDefinition : public testing::TestWithParam<DefinitionCase> {};

// Every script is written for each case; only the one named by -f is run.
TEST_P(PtyDefinition, FailsWithItsMessage) {
    standin::Pty board;
    TempDir dir;
    dir.write("exit.lua", "dump_chip()\nos.exit(true)\n");
    // A banked loop as the shipped ones have it, without their size check.
    dir.write("banked.lua", "for bank = 0, size_kb // 8 - 1 do io_store(0xDE00, bank % 128) dump_chip() end\n");
    // Place arguments out of their range, to a .bin and to a .crt alike.
    dir.write("bank_too_high.lua", "cartridge_type = 0\ndump_roml(65536, 0x8000)\n");
    dir.write("bank_below_0.lua", "cartridge_type = 0\ndump_roml(-1, 0x8000)\n");
    dir.write("half_bank.lua", "cartridge_type = 0\ndump_romh(0.5, 0xA000)\n");
    dir.write("address_text.lua", "cartridge_type = 0\ndump_chip(0, \"0x8000\")\n");
    dir.write("size_5.lua", "cartridge_type = 0\ndump_chip(0, 0x8000, 5)\n");
    // No port default is used: the case's options come first and the board's path is appended
    // last.
    std::vector<std::string> argv{BRINDLE_EXE};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(board.path());
    RunResult r = testsupport::run_program(argv, dir.path());
    EXPECT_EQ(r.status, 1);
    // compare(0, n, s) == 0 checks that standard error starts with err_start and allows more text
    // after it.
    EXPECT_EQ(r.err.compare(0, GetParam().err_start.size(), GetParam().err_start), 0) << r.err;
    // "rg" and "re" are sent before the definition is run, so every one of these failures comes
    // after the line reads.
    EXPECT_EQ(board.commands(), (std::vector<std::string>{"rg", "re"}));
    EXPECT_NE(access((dir / "output.bin").c_str(), F_OK), 0);
}

// A folder, an empty name and /dev/zero must all be refused before any Lua runs. In
// banked_without_end, 2147483647 // 8 - 1 = 268435454 makes the loop ask for 268435455 chips of 8
// KiB each, which is far beyond the 64 MiB that the message names. That message carries no
// file:line prefix.
INSTANTIATE_TEST_SUITE_P(
    Definitions, PtyDefinition,
    testing::Values(
        DefinitionCase{"folder", {"-f", "."}, "Could not open dumping definition file.\n"},
        DefinitionCase{"empty_name", {"-f", ""}, "Could not open dumping definition file.\n"},
        DefinitionCase{"endless_device", {"-f", "/dev/zero"}, "Could not open dumping definition file.\n"},
        DefinitionCase{"bank_too_high_bin", {"-f", "bank_too_high.lua"},
                       "Error while executing Lua code.\nbank_too_high.lua:2: bank 65536: a bank is a whole number from "
                       "0 to 65535\n"},
        DefinitionCase{"bank_below_0_crt", {"-f", "bank_below_0.lua", "-o", "output.crt"},
                       "Error while executing Lua code.\nbank_below_0.lua:2: bank -1: a bank is a whole number from 0 "
                       "to 65535\n"},
        DefinitionCase{"half_bank_crt", {"-f", "half_bank.lua", "-o", "output.crt"},
                       "Error while executing Lua code.\nhalf_bank.lua:2: bank 0.5: a bank is a whole number from 0 to "
                       "65535\n"},
        DefinitionCase{"address_as_text", {"-f", "address_text.lua"},
                       "Error while executing Lua code.\naddress_text.lua:2: address 0x8000: a load address is a whole "
                       "number from 0 to 65535 ($FFFF)\n"},
        DefinitionCase{"size_5", {"-f", "size_5.lua"},
                       "Error while executing Lua code.\nsize_5.lua:2: size 5: a chip's size is 8 or 4 (KiB)\n"},
        DefinitionCase{"os_exit", {"-f", "exit.lua"},
                       "Error while executing Lua code.\nexit.lua:2: os.exit is not allowed"},
        DefinitionCase{"shipped_size_checked", {"-f", "magic_desk.lua", "-s", "2147483647"},
                       "Error while executing Lua code.\nmagic_desk.lua:6: -s 2147483647 is no size this definition "
                       "dumps; give -s with one of 32, 64, 128, 256, 512, 1024\n"},
        DefinitionCase{"banked_without_end", {"-f", "banked.lua", "-s", "2147483647"},
                       "Error while executing Lua code.\nthe definition needs more than 64 MiB of memory\n"}),
    [](const testing::TestParamInfo<DefinitionCase>& info) { return info.param.name; });

// Ctrl-C in the middle of a run: an output file without a chip goes, one
// with chips stays, and holds whole chips only.
struct InterruptCase {
    const char* name;
    standin::Config config;
    // Also the number of "dc" commands that come before the stalled one.
    size_t chips_first;  // chips the board serves before it stalls
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class PtyInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(PtyInterrupt, LeavesOnlyWholeChipsOrNoFile) {
    standin::Pty board(GetParam().config);
    TempDir dir;
    dir.write("def.lua", "dump_chip()\ndump_chip()\n");
    // The paths are absolute because Background is given no working directory, unlike run_program.
    // "-t 30" keeps the program's own timeout from ending the stalled read before the signal.
    testsupport::Background brindle({BRINDLE_EXE, "-t", "30", "-f", dir / "def.lua", "-o", dir / "output.bin", board.path()},
                                    dir / "console.txt");
    // The stalled chip has been asked for (the first chips are served by then).
    for (int i = 0; i < 500 && board.commands().size() < 4 + GetParam().chips_first; ++i) usleep(10000);
    // Four commands (rg, re, mb, dc) mean the first chip was asked for; each chip served before
    // the stall adds one more "dc". The polling loop above waits up to 500 × 10 ms = 5 s for that
    // count.
    ASSERT_EQ(board.commands().size(), 4 + GetParam().chips_first);
    // Gives the program time to be waiting inside the stalled read before the signal is sent.
    usleep(100000);
    EXPECT_EQ(brindle.stop(SIGINT), -1);
    size_t chips = GetParam().chips_first;
    // The file must exist exactly when at least one whole chip was written before the interrupt.
    EXPECT_EQ(access((dir / "output.bin").c_str(), F_OK) == 0, chips > 0);
    if (chips > 0) {
        EXPECT_EQ(testsupport::read_bytes(dir / "output.bin"), standin::chip_contents(0));
    }
}

standin::Config stall_at(int command) {
    standin::Config config;
    config.fault = standin::Fault::stall_chip;
    config.fault_at = command;
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, PtyInterrupt,
    testing::Values(InterruptCase{"in_the_first_chip", stall_at(3), 0},
                    InterruptCase{"in_the_second_chip", stall_at(4), 1}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

// Started with its standard streams closed, brindle must not take the port
// for one of them: nothing but commands reaches the board.
TEST(PtyPort, ClosedStandardStreamsAreNotThePort) {
    standin::Pty board;
    TempDir dir;
    dir.write("def.lua", "dump_chip()\n");
    RunResult r = testsupport::run_program(
        {"/bin/sh", "-c", "exec \"$0\" -f def.lua \"$1\" <&- >&- 2>&-", BRINDLE_EXE, board.path()}, dir.path());
    // The run must succeed even though it has nowhere to print.
    EXPECT_EQ(r.status, 0);
    // The board must get exactly the four commands, each ended by a carriage return. No banner or
    // other text that was meant for a closed standard stream may reach it.
    EXPECT_EQ(board.received(), "rg\rre\rmb\rdc\r");
    EXPECT_EQ(testsupport::read_bytes(dir / "output.bin"), standin::chip_contents(0));
}

TEST(PtyPort, APortHeldElsewhereDoesNotOpen) {
    standin::Pty board;
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The
    // exclusive, non-blocking flock on the next line must succeed first, so the program's attempt
    // to take the port finds it held.
    int holder = open(board.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    TempDir dir;
    RunResult r = testsupport::run_program({BRINDLE_EXE, board.path()}, dir.path());
    close(holder);
    EXPECT_EQ(r.status, 1);
    // Takes standard error up to and including its second newline. For example, "Unable to open
    // port P.\nDevice or resource busy.\n…" keeps just those two lines.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
              "Unable to open port " + board.path() + ".\nDevice or resource busy.\n");
    EXPECT_TRUE(board.commands().empty());
}

// The command line that runs argv as a user other than root: as is when this
// test is not root, else through setpriv as a user made for it. Empty when
// there is no such user.
std::vector<std::string> as_plain_user(std::vector<std::string> argv) {
    // When the test does not run as root, argv is returned unchanged.
    if (geteuid() != 0) return argv;
    const char* user = "brindle-test";
    // Because of &&, useradd runs only when id reports that the user does not exist; when both
    // fail the result is empty.
    if (testsupport::run_program({"/usr/bin/id", "-u", user}).status != 0 &&
        testsupport::run_program({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                  user})
                .status != 0)
        return {};
    // setpriv sets both user ids and both group ids to the user, drops the extra groups, and runs
    // argv after "--".
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + std::string(user),
                                     "--regid=" + std::string(user), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The port is taken exclusively for a run and given back at its end, also
// when the run is interrupted: a later run as the same user (whom the
// terminal's exclusive flag does not let by, as it does root) opens it.
TEST(PtyPort, EachRunAsAPlainUserOpensThePortAgain) {
    // The {"x"} probe only tests whether a plain user is available. As root, it creates that user
    // if it is missing.
    if (as_plain_user({"x"}).empty()) GTEST_SKIP() << "no user other than root to run as";
    standin::Pty board;
    TempDir dir;
    // Lets the plain user open the port and write its output files in dir.
    ASSERT_EQ(chmod(board.path().c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("def.lua", "dump_chip()\n");
    auto run = [&](const char* output) {
        return testsupport::run_program(as_plain_user({BRINDLE_EXE, "-f", "def.lua", "-o", output, board.path()}),
                                        dir.path());
    };
    RunResult first = run("first.bin");
    ASSERT_EQ(first.status, 0) << first.err;
    {
        // Interrupted while it holds the port (the board never answers "rg").
        standin::Config silent;
        // A silent board never answers, so the run below stays where it holds the port.
        silent.fault = standin::Fault::silent;
        standin::Pty quiet(silent);
        ASSERT_EQ(chmod(quiet.path().c_str(), 0666), 0);
        testsupport::Background held(as_plain_user({BRINDLE_EXE, "-o", dir / "held.bin", quiet.path()}),
                                     dir / "held.txt");
        // Waits up to 5 s for the run to create held.bin.
        for (int i = 0; i < 500 && access((dir / "held.bin").c_str(), F_OK) != 0; ++i) usleep(10000);
        usleep(300000);  // the output file is made just before the port is opened
        EXPECT_EQ(held.stop(SIGINT), -1);
        // The same user opens the same port right after the interrupt. Only the absence of "busy"
        // is checked, since the silent board makes this run time out after one second.
        RunResult after = testsupport::run_program(as_plain_user({BRINDLE_EXE, "-t", "1", "-o", dir / "after.bin",
                                                                  quiet.path()}));
        EXPECT_EQ(after.err.find("Device or resource busy"), std::string::npos) << after.err;
    }
    RunResult second = run("second.bin");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "second.bin"), standin::chip_contents(0));
}

// brindle with its standard output on a terminal (script's pseudo-terminal),
// in dir; what the terminal was sent, its line ends as brindle wrote them.
std::string on_a_terminal(const TempDir& dir, const std::string& arguments) {
    // script runs the program on its own pseudo-terminal: -q stops script's own messages, -f
    // flushes the output at once, -e returns the child's exit status, -c gives the command, and
    // /dev/null takes the typescript.
    RunResult r = testsupport::run_program(
        {"/usr/bin/script", "-qfec", "exec \"" + std::string(BRINDLE_EXE) + "\" " + arguments, "/dev/null"}, dir.path());
    // The terminal turns each "\n" into "\r\n"; turning them back lets the text be compared with
    // piped output.
    return std::regex_replace(r.out, std::regex("\r\n"), "\n");
}

// On a terminal, a status line is drawn below each chip read (its line open
// above it) and cleared when the read ends; taken out, the run prints the
// same lines as into a pipe. -p turns it off.
TEST(PtyProgress, AStatusLineBelowEachChipReadOnlyOnATerminal) {
    standin::Pty board;
    TempDir dir, piped;
    const char* definition = "dump_chip()\ndump_chip()\ndump_chip()\n";
    dir.write("def.lua", definition);
    std::string shown = on_a_terminal(dir, "-f def.lua " + board.path());
    // A status line is a newline, then ESC[2K (erase the line), the text, ESC[1A (up one line), a
    // carriage return and ESC[24C (right 24 columns). The 24 is the column where "Dumping
    // chip...\t\t" ends with tab stops every 8 characters: 15 characters, then tabs to column 16
    // and to column 24. cleared is ESC[1B, ESC[2K, ESC[1A: down, erase, up.
    const std::regex status("\n\x1b\\[2K([^\x1b]*)\x1b\\[1A\r\x1b\\[24C"), cleared("\x1b\\[1B\x1b\\[2K\x1b\\[1A");
    std::vector<std::string> statuses;
    for (std::sregex_iterator it(shown.begin(), shown.end(), status), end; it != end; ++it)
        statuses.push_back((*it)[1].str());
    ASSERT_EQ(statuses.size(), 3u) << shown;
    // Before any chip is read there is no rate or time left yet; 24 KiB is three 8 KiB chips.
    EXPECT_EQ(statuses[0], "chip 1 of 3, 0 of 24 KiB");
    // From the second chip on, the line adds a rate with one decimal and the time left as minutes
    // and two-digit seconds.
    EXPECT_TRUE(std::regex_match(statuses[1], std::regex("chip 2 of 3, 8 of 24 KiB, [0-9]+\\.[0-9] KiB/s, [0-9]+:[0-9]{2} left")))
        << statuses[1];
    EXPECT_EQ(statuses[2].rfind("chip 3 of 3, 16 of 24 KiB, ", 0), 0u) << statuses[2];
    // Strips every drawn and cleared sequence. Any escape character left over would come from a
    // status line that was not matched or not cleared.
    std::string without = std::regex_replace(std::regex_replace(shown, status, ""), cleared, "");
    EXPECT_EQ(without.find('\x1b'), std::string::npos) << "every status line is cleared";
    // The same definition run into a pipe, in its own folder, because dir already holds
    // output.bin.
    Dump plain = dump(board, piped, definition);
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_EQ(untimed(without), untimed(plain.result.out));

    // A fresh folder again, since both earlier folders now hold output.bin.
    TempDir quiet;
    quiet.write("def.lua", definition);
    EXPECT_EQ(on_a_terminal(quiet, "-p -f def.lua " + board.path()).find('\x1b'), std::string::npos);
}

// Ended by a signal while a chip is read (the board stalls it), brindle
// clears the status line it drew: the terminal is left without it.
TEST(PtyProgress, ASignalClearsTheStatusLine) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        standin::Pty board(stall_at(3));
        TempDir dir;
        dir.write("def.lua", "dump_chip()\n");
        // sh writes its pid and then execs the program, which keeps that pid. The pid in pid.txt
        // is therefore the program's, and the signal goes to it rather than to script.
        testsupport::Background terminal(
            {"/usr/bin/script", "-qfec",
             "echo $$ > " + dir / "pid.txt" + "; exec \"" + std::string(BRINDLE_EXE) + "\" -t 30 -f " +
                 dir / "def.lua" + " -o " + dir / "output.bin " + board.path(),
             "/dev/null"},
            dir / "terminal.txt");
        // Four commands mean the stalled first "dc" has been sent.
        for (int i = 0; i < 500 && board.commands().size() < 4; ++i) usleep(10000);
        ASSERT_EQ(board.commands().size(), 4u) << "the chip has been asked for";
        usleep(100000);
        std::vector<uint8_t> pid_text = testsupport::read_bytes(dir / "pid.txt");
        // std::stol stops at the newline that echo wrote after the pid.
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text.begin(), pid_text.end())));
        ASSERT_EQ(kill(pid, signal_number), 0);
        // Waits up to 5 s for script to end, so terminal.txt holds everything the program drew.
        for (int i = 0; i < 500 && terminal.running(); ++i) usleep(10000);
        std::vector<uint8_t> bytes = testsupport::read_bytes(dir / "terminal.txt");
        std::string shown(bytes.begin(), bytes.end());
        const std::string drawn = "\n\x1b[2Kchip 1 of 1", cleared = "\x1b[1B\x1b[2K\x1b[1A";
        size_t at = shown.find(drawn);
        ASSERT_NE(at, std::string::npos) << signal_number << ": " << shown;
        // The clearing sequence is searched for only after the drawn status line, so a clear
        // printed before it does not count.
        EXPECT_NE(shown.find(cleared, at), std::string::npos) << signal_number << ": the status line stays";
    }
}

// Not a pass/fail check: the figure a user waits for on a big cartridge.
TEST(PtyDump, SixtyFourChips) {
    standin::Pty board;
    TempDir dir;
    auto start = std::chrono::steady_clock::now();
    Dump d = dump(board, dir, "for i = 1, 64 do dump_chip() end\n");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_EQ(testsupport::read_bytes(d.output), joined(board.served()));
    EXPECT_EQ(board.served().size(), 64u);
    // The time is stored as a property in gtest's report and also printed, while the test itself
    // checks only the status and the bytes.
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("64 chips (512 KiB) through the pseudo-terminal: %.3f s\n", seconds);
}

}  // namespace
