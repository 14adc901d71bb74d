// The command exchange against a scripted port: poll budgets, echo and reply
// checks, progress lines, chip appends.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "console_capture.h"
#include "link.h"
#include "output.h"
#include "temp_dir.h"

using namespace brindle;
using testsupport::TempDir;

namespace {

// A port whose reads follow a script: runs of empty polls, byte chunks and
// failures. Past the script every read is an empty poll. Writes always go.
class ScriptedPort : public SerialPort {
public:
    // A step of zero polls is never queued, because read decrements a step's count before testing
    // it for zero, and such a step would never leave the queue. Chaining calls lets one expression
    // lay out a whole exchange.
    ScriptedPort& silence(long polls) {
        if (polls > 0) steps_.push_back({Step::empty, {}, polls});
        return *this;
    }
    ScriptedPort& bytes(const std::string& b) {
        steps_.push_back({Step::bytes, b, 0});
        return *this;
    }
    ScriptedPort& failure() {
        steps_.push_back({Step::fail, {}, 0});
        return *this;
    }

    bool configure(unsigned) override { return true; }
    // Every call counts in reads, including the empty polls past the end of the script. A byte
    // step can be split over several reads when count is smaller than its data, and the rest stays
    // at the front for the next read.
    long read(void* buffer, size_t count) override {
        ++reads;
        if (steps_.empty()) return 0;
        Step& s = steps_.front();
        if (s.kind == Step::fail) {
            steps_.pop_front();
            return -1;
        }
        if (s.kind == Step::empty) {
            if (--s.polls == 0) steps_.pop_front();
            return 0;
        }
        // For example, a 5000-byte step read with count 64 returns 64 and leaves 4936 bytes
        // queued.
        size_t n = std::min(count, s.data.size());
        s.data.copy(static_cast<char*>(buffer), n);
        s.data.erase(0, n);
        if (s.data.empty()) steps_.pop_front();
        return static_cast<long>(n);
    }
    // The full count is always reported and kept in written, so tests can compare the exact bytes
    // the link sent, terminators included.
    long write(const void* b, size_t count) override {
        written.append(static_cast<const char*>(b), count);
        return static_cast<long>(count);
    }

    std::string written;
    long reads = 0;

private:
    // Only empty steps use polls, and only bytes steps use data.
    struct Step {
        enum Kind { empty, bytes, fail } kind;
        std::string data;
        long polls;
    };
    std::deque<Step> steps_;
};

const std::string PROMPT = "\r\n> ";

// The clock never moves, so every elapsed time is zero and prints as "0.000 seconds".
uint32_t fixed_tick() { return 0; }

// A link whose clock stands still: every command takes no time.
Link frozen(SerialPort& port) { return Link(port, console_reporter(), fixed_tick); }

class LinkTest : public testing::Test {};

// Where the 1000th empty poll of a command falls decides how it fails.
struct BudgetCase {
    // Counts of empty polls before the banner and prompt, before the echo, and before the OK
    // reply.
    long sync, echo, reply;  // empty polls before each part arrives
    int result;
    const char* out;
    const char* err;
};

// Names a case by its three counts so a failing parameter can be told apart.
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.sync << "/" << c.echo << "/" << c.reply; }

class BudgetTest : public LinkTest, public testing::WithParamInterface<BudgetCase> {};

TEST_P(BudgetTest, EmptyPollsAcrossOneCommandShareOneBudget) {
    const BudgetCase& c = GetParam();
    ScriptedPort port;
    // The polls are split over the three waits of one command: sync to the prompt, the echo, and
    // the reply.
    port.silence(c.sync).bytes("banner" + PROMPT).silence(c.echo).bytes("sl 0\r\n").silence(c.reply).bytes("OK");
    Console console = capture([&] { return frozen(port).run_simple("Setting up line", "sl 0", 1000); });
    EXPECT_EQ(console.result, c.result);
    EXPECT_EQ(console.out, c.out);
    EXPECT_EQ(console.err, c.err);
}

// The cases show one budget of 1000 spent across the whole command. A total of 999 (999+0+0,
// 333×3) succeeds, and a total of 1000 fails. When the 1000th poll falls in the sync, the error
// goes to stderr with no label. When it falls after the prompt (500+500, 0+0+1000, 400+300+300),
// the labelled line ends "timed out.".
INSTANTIATE_TEST_SUITE_P(
    Polls, BudgetTest,
    testing::Values(
        BudgetCase{0, 0, 0, 1, "Setting up line...\tsucceeded in 0.000 seconds.\n", ""},
        BudgetCase{999, 0, 0, 1, "Setting up line...\tsucceeded in 0.000 seconds.\n", ""},
        BudgetCase{0, 999, 0, 1, "Setting up line...\tsucceeded in 0.000 seconds.\n", ""},
        BudgetCase{333, 333, 333, 1, "Setting up line...\tsucceeded in 0.000 seconds.\n", ""},
        BudgetCase{1000, 0, 0, 0, "", "Timeout synchronizing with device.\n"},
        BudgetCase{500, 500, 0, 0, "Setting up line...\ttimed out.\n", ""},
        BudgetCase{0, 0, 1000, 0, "Setting up line...\ttimed out.\n", ""},
        BudgetCase{400, 300, 300, 0, "Setting up line...\ttimed out.\n", ""}));

struct ReplyCase {
    const char* name;
    std::string device;  // everything the device sends after the banner
    const char* out;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public LinkTest, public testing::WithParamInterface<ReplyCase> {};

// The echo must match the command byte for byte and end in CR LF, and the reply must be OK. A bad
// echo or KO fails, and silence after the echo times out. The expected result is read off whether
// the line says "succeeded".
TEST_P(ReplyTest, SimpleCommandChecksEchoAndReply) {
    ScriptedPort port;
    port.bytes(PROMPT).bytes(GetParam().device);
    Console console = capture([&] { return frozen(port).run_simple("Working", "tc 5", 1000); });
    EXPECT_EQ(console.out, GetParam().out);
    EXPECT_EQ(console.result, std::string(GetParam().out).find("succeeded") != std::string::npos);
    EXPECT_EQ(port.written, "tc 5\r") << "the command goes out with CR only";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    testing::Values(
        ReplyCase{"ok", "tc 5\r\nOK\r\n> ", "Working...\tsucceeded in 0.000 seconds.\n"},
        ReplyCase{"wrong_echo", "tC 5\r\nOK\r\n> ", "Working...\tfailed.\n"},
        ReplyCase{"echo_without_lf", "tc 5\rOK\r\n> ", "Working...\tfailed.\n"},
        ReplyCase{"ko", "tc 5\r\nKO\r\n> ", "Working...\tfailed.\n"},
        ReplyCase{"no_reply", "tc 5\r\n", "Working...\ttimed out.\n"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Where a read error falls decides the report. During the sync, with only part of a prompt seen,
// it goes to stderr before any label. After the echo, it ends the labelled line with "failed.".
TEST_F(LinkTest, PortFailuresAreReportedWhereTheyHappen) {
    ScriptedPort in_sync;
    in_sync.bytes("\r\n").failure();
    Console c = capture([&] { return frozen(in_sync).run_simple( "Working", "ma", 1000); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "Error synchronizing with device.\n");
    EXPECT_EQ(c.out, "");

    ScriptedPort in_reply;
    in_reply.bytes(PROMPT).bytes("ma\r\n").failure();
    c = capture([&] { return frozen(in_reply).run_simple( "Working", "ma", 1000); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Working...\tfailed.\n");
}

// The single byte after the echo is the state, with no OK. Only '0' reads as low, and any other
// byte, NUL included, reads as high. Each reply still counts as a success.
TEST_F(LinkTest, StateIsLowOnlyForZero) {
    for (char reply : {'0', '1', 'H', 'L', '\0'}) {
        ScriptedPort port;
        port.bytes(PROMPT).bytes("rg\r\n").bytes(std::string(1, reply));
        int state = -1;
        Console c = capture([&] { return frozen(port).run_state("Reading GAME  state", "rg", 1000, state); });
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(state, reply == '0' ? 0 : 1) << "reply " << int(reply);
        EXPECT_EQ(c.out, "Reading GAME  state...\tsucceeded in 0.000 seconds.\n");
    }
}

// Records what a link reports instead of printing it.
class RecordingReporter : public LinkReporter {
public:
    // Each callback appends a tagged entry ending in ";" so a whole sequence of reports compares
    // as one string.
    void sync_failed(TransferResult r) override { log += "sync " + std::to_string(r) + ";"; }
    void command_started(const char* label, const char* label_end) override {
        log += std::string("start ") + label + label_end + ";";
    }
    void command_failed(TransferResult r) override { log += "failed " + std::to_string(r) + ";"; }
    void command_succeeded(uint32_t elapsed) override { log += "succeeded " + std::to_string(elapsed) + ";"; }
    void byte_read(int value, uint32_t elapsed) override {
        log += "byte " + std::to_string(value) + " " + std::to_string(elapsed) + ";";
    }
    std::string log;
};

// The link's progress goes to the reporter it is given, none to the console.
struct ReportCase {
    const char* name;
    // An empty reply also leaves out the prompt, so the link never syncs.
    std::string reply;  // what the port answers after the prompt (none: no prompt either)
    bool byte;           // run_byte ("ir") rather than run_simple ("ma")
    const char* log;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTest : public testing::TestWithParam<ReportCase> {};

// The static counter keeps running across cases, but the logs expect an elapsed time of 7, the gap
// between two successive calls.
uint32_t ticking() {
    static uint32_t now = 0;
    return now += 7;
}

TEST_P(ReportTest, ProgressGoesToTheReporterOnly) {
    const ReportCase& c = GetParam();
    ScriptedPort port;
    if (!c.reply.empty()) port.bytes(PROMPT).bytes(c.reply);
    RecordingReporter reporter;
    Link link(port, reporter, ticking);
    Console console =
        capture([&] { return c.byte ? link.run_byte("Reading", "ir", 50) : link.run_simple("Working", "ma", 50); });
    EXPECT_EQ(reporter.log, c.log);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "");
}

// The numbers after "failed" and "sync" are the TransferResult values handed to the reporter. The
// byte reply "5A" is read as hex and reported as 90. A prompt with no byte line reports -1.
// Budgets here are 50.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTest,
    testing::Values(ReportCase{"succeeded", "ma\r\nOK", false, "start Working\t;succeeded 7;"},
                    ReportCase{"refused", "ma\r\nKO", false, "start Working\t;failed 1;"},
                    ReportCase{"no_prompt", "", false, "sync 2;"},
                    ReportCase{"byte", "ir\r\n5A\r\n> ", true, "start Reading\t;byte 90 7;"},
                    ReportCase{"no_byte", "ir\r\n> ", true, "start Reading\t;byte -1 7;"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// A chip command whose chip, when its whole reply is right, is appended to
// the output file; "succeeded" shows once it is on the disk.
int run_chip_command(Link& link, const char* label, const std::string& command, PollBudget budget,
                     OutputFile& output) {
    // Filled by run_chip_read only when it succeeds.
    uint32_t elapsed;
    // The label end "\t\t" gives the chip lines their two tabs. On a failed read, run_chip_read
    // has already ended the line, so nothing is appended.
    if (!link.run_chip_read(label, "\t\t", command, budget, elapsed)) return 0;
    // The label is already printed without a line end, so "failed." completes it. Stdout is
    // flushed so that line is out before print_append_failure writes.
    if (!output.append_chip(link.buffer(), CHIP_SIZE)) {
        std::puts("failed.");
        std::fflush(stdout);
        output.print_append_failure();
        return 0;
    }
    // "succeeded" is printed only after the append, so it means the chip is in the file.
    link.end_succeeded(elapsed);
    return 1;
}

// The output file in a scratch folder, created as the dump run creates it.
struct Output {
    TempDir dir;
    OutputFile file;
    // Creation is checked in the constructor, so a test that cannot make its file fails before any
    // exchange.
    Output() { EXPECT_TRUE(file.create_exclusive(dir / "out.bin")); }
    std::string bytes() const {
        std::vector<uint8_t> b = testsupport::read_bytes(dir / "out.bin");
        return std::string(b.begin(), b.end());
    }
};

// The first chip arrives in two parts with 20 empty polls between them, and has a CR at offset
// 100. The second chip is all LFs. Line-end bytes inside chip data must not end it. The prompt
// after the first chip serves as the sync of the second command, so the two runs total 2 and only
// "dc\rdl\r" is written.
TEST_F(LinkTest, ChipIsAppendedWhole) {
    Output output;
    std::string chip1(8192, 'a'), chip2(8192, '\n');
    chip1[100] = '\r';
    ScriptedPort port;
    port.bytes(PROMPT).bytes("dc\r\n").bytes(chip1.substr(0, 5000)).silence(20).bytes(chip1.substr(5000));
    port.bytes("\r\n> ").silence(1).bytes("dl\r\n").bytes(chip2).bytes(PROMPT);
    Link link = frozen(port);
    Console c = capture([&] {
        return run_chip_command(link, "Dumping chip", "dc", 60000, output.file) +
               run_chip_command(link, "Dumping chip", "dl", 60000, output.file);
    });
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(c.out, "Dumping chip...\t\tsucceeded in 0.000 seconds.\n"
                     "Dumping chip...\t\tsucceeded in 0.000 seconds.\n");
    EXPECT_EQ(output.bytes(), chip1 + chip2);
    EXPECT_EQ(port.written, "dc\rdl\r") << "the chip's prompt is the next command's";
}

// What follows a chip command's echo decides whether the chip counts.
struct ChipReplyCase {
    const char* name;
    std::string reply;
    const char* out;
};

void PrintTo(const ChipReplyCase& c, std::ostream* os) { *os << c.name; }

class ChipReplyTest : public LinkTest, public testing::WithParamInterface<ChipReplyCase> {};

// 8188 patterned bytes plus the 4-byte prompt make 8192, so the chip's own last bytes look like a
// prompt. For i below 256, byte i is i*7 (00 07 0E 15 …), which the hex_listing case spells out as
// text.
const std::string CHIP = [] {
    std::string chip(8192, '\0');
    for (size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<char>(i * 7 + i / 256);
    return chip.substr(0, 8188) + PROMPT;  // chip data may end like a prompt
}();

// A chip that counts is in the file exactly once and is the only thing written. Otherwise the file
// stays empty and its chip count stays at 0.
TEST_P(ChipReplyTest, OnlyExactlyTheChipThenTheLineEndAndPromptCounts) {
    const ChipReplyCase& c = GetParam();
    Output output;
    ScriptedPort port;
    port.bytes(PROMPT).bytes("dc\r\n").bytes(c.reply);
    Link link = frozen(port);
    Console console = capture([&] { return run_chip_command(link, "Dumping chip", "dc", 1000, output.file); });
    EXPECT_EQ(console.out, c.out);
    bool counts = std::string(c.out).find("succeeded") != std::string::npos;
    EXPECT_EQ(console.result, counts);
    EXPECT_EQ(output.bytes(), counts ? CHIP : "");
    EXPECT_EQ(output.file.chips(), counts ? 1u : 0u);
}

const char* const CHIP_OK = "Dumping chip...\t\tsucceeded in 0.000 seconds.\n";
const char* const CHIP_FAILED = "Dumping chip...\t\tfailed.\n";

// Only the 8192 chip bytes, then CR LF and the prompt, with nothing after, succeed. Replies that
// are short, long, hold stray bytes or carry trailing bytes fail. A prompt without CR LF, or
// silence, times out.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChipReplyTest,
    testing::Values(
        ChipReplyCase{"whole", CHIP + PROMPT, CHIP_OK},
        ChipReplyCase{"one_byte_short", CHIP.substr(1) + PROMPT, CHIP_FAILED},
        ChipReplyCase{"four_bytes_short", CHIP.substr(4) + PROMPT, CHIP_FAILED},
        ChipReplyCase{"stray_byte_inside", CHIP.substr(0, 4000) + "\x55" + CHIP.substr(4000) + PROMPT,
                      CHIP_FAILED},
        ChipReplyCase{"four_stray_bytes_inside", CHIP.substr(0, 4000) + "\r\n> " + CHIP.substr(4000) + PROMPT,
                      CHIP_FAILED},
        ChipReplyCase{"stray_bytes_after_the_prompt", CHIP + PROMPT + "x", CHIP_FAILED},
        ChipReplyCase{"no_line_end", CHIP + "> ", "Dumping chip...\t\ttimed out.\n"},
        ChipReplyCase{"hex_listing", "00000000: 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69 .....#*18?FMT[bi\r\n" +
                                         std::string(8192, ' ') + PROMPT,
                      CHIP_FAILED},
        ChipReplyCase{"silence", "", "Dumping chip...\t\ttimed out.\n"}),
    [](const testing::TestParamInfo<ChipReplyCase>& info) { return info.param.name; });

// Three reads bring the prompt, the echo and the 8191 bytes. Each of the 2000 budgeted empty polls
// then costs exactly one read, for 2003 in all.
TEST_F(LinkTest, ShortChipTimesOutAndAppendsNothing) {
    Output output;
    ScriptedPort port;
    port.bytes(PROMPT).bytes("dc\r\n").bytes(std::string(8191, 'x'));
    Link link = frozen(port);
    Console c = capture([&] { return run_chip_command(link, "Dumping chip", "dc", 2000, output.file); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Dumping chip...\t\ttimed out.\n");
    EXPECT_EQ(output.bytes(), "");
    EXPECT_EQ(port.reads, 3 + 2000) << "every empty poll counts once";
}

// Alternates between a tick just below the 32-bit wrap and one just past it. The unsigned
// difference 0x100 - 0xFFFFFF00 wraps to 0x200 = 512, which prints as 0.512 seconds.
uint32_t wrapping_tick() {
    static uint32_t calls = 0;
    return calls++ % 2 == 0 ? 0xFFFFFF00u : 0x00000100u;
}

TEST_F(LinkTest, ElapsedTimeSurvivesTickWrap) {
    ScriptedPort port;
    port.bytes(PROMPT).bytes("sh 1\r\nOK");
    Link link(port, console_reporter(), wrapping_tick);
    Console c = capture([&] { return link.run_simple("Setting up line", "sh 1", 1000); });
    EXPECT_EQ(c.out, "Setting up line...\tsucceeded in 0.512 seconds.\n");
}

// The prompt followed by "stray" is not a prompt at the end. Only the 5 empty polls before the
// real prompt come off the budget, taking 100 to 95.
TEST(WaitForPrompt, OnlyAPromptAtTheEndCounts) {
    uint8_t buffer[64];
    ScriptedPort later;
    later.bytes("\r\n> stray").silence(5).bytes("\r\n> ");
    PollBudget budget = 100;
    EXPECT_EQ(wait_for_prompt(later, buffer, sizeof buffer, budget), transfer_ok);
    EXPECT_EQ(budget, 95);

    ScriptedPort never;
    never.bytes("\r\n> stray");
    budget = 100;
    EXPECT_EQ(wait_for_prompt(never, buffer, sizeof buffer, budget), timed_out);
}

// 40 bytes cannot fit in 16 bytes of room, yet a full buffer is not its own error. The wait spends
// the budget down to 0 and reports a timeout.
TEST(WaitForPrompt, FullBufferRunsOutOfBudgetNotOfRoom) {
    uint8_t buffer[16];
    ScriptedPort port;
    port.bytes(std::string(40, 'x') + "\r\n> ");
    PollBudget budget = 10;
    EXPECT_EQ(wait_for_prompt(port, buffer, sizeof buffer, budget), timed_out);
    EXPECT_EQ(budget, 0);
}

// Asking for 9 bytes into an 8-byte buffer is refused before any read.
TEST(ReadExact, RefusesMoreThanTheBuffer) {
    uint8_t buffer[8];
    ScriptedPort port;
    PollBudget budget = 10;
    EXPECT_EQ(read_exact(port, buffer, sizeof buffer, 9, budget), buffer_too_small);
    EXPECT_EQ(port.reads, 0);
}

}  // namespace
