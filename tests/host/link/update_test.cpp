// The firmware update: the carried image, and the update run against a
// stand-in board and a stand-in avrdude that records what it was given.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "console_capture.h"
#include "firmware_image.h"
#include "process.h"
#include "standin.h"
#include "temp_dir.h"
#include "update.h"

using namespace brindle;
using testsupport::TempDir;

namespace {

// The size includes the image's terminating NUL.
std::string image_text() { return std::string(firmware_image, firmware_image_size); }

// Two hex digits at position at, as one byte; for example "1F" gives 31.
int hex(const std::string& s, size_t at) { return std::stoi(s.substr(at, 2), nullptr, 16); }

// Each record is ':' then count, 4-digit address, type, count data bytes and a checksum: 11 +
// 2×count characters. All its bytes summed must be 0 mod 256. Data records must run gap-free from
// address 0 with at most 16 bytes each. The record count check, ceil(next/16) + 1, makes every
// data record but the last full. For example, next = 0x1005 needs 257 data records plus the end
// record.
TEST(CarriedImage, IsWellFormedIntelHex) {
    std::string text = image_text();
    ASSERT_EQ(text.back(), '\0') << "the terminating NUL is part of the image";
    text.pop_back();
    ASSERT_GE(text.size(), 13u);
    // The end record 00 0000 01 FF sums to 0x100, so its checksum holds.
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    uint32_t next = 0;
    size_t records = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every record ends with CR LF";
        std::string r = text.substr(at, end - at);
        at = end + 2;
        ++records;
        ASSERT_EQ(r[0], ':');
        ASSERT_EQ(r.find_first_not_of(":0123456789ABCDEF"), std::string::npos) << r;
        int count = hex(r, 1), type = hex(r, 7);
        ASSERT_EQ(r.size(), static_cast<size_t>(11 + 2 * count)) << r;
        int sum = 0;
        for (size_t i = 1; i < r.size(); i += 2) sum += hex(r, i);
        EXPECT_EQ(sum & 0xFF, 0) << "checksum of " << r;
        if (type == 1) {
            EXPECT_EQ(at, text.size()) << "the end-of-file record comes last";
            break;
        }
        ASSERT_EQ(type, 0) << r;
        EXPECT_EQ(static_cast<uint32_t>(hex(r, 3) << 8 | hex(r, 5)), next) << "no gaps: " << r;
        EXPECT_LE(count, 16);
        next += static_cast<uint32_t>(count);
    }
    EXPECT_GT(next, 0x1000u);
    EXPECT_LT(next, 0x7000u) << "the firmware stays below the bootloader";
    EXPECT_EQ(records, (next + 15) / 16 + 1);
}

// A working directory of its own for the duration of a test.
class InDirectory : public testing::Test {
protected:
    // The working directory is saved and set to the temp folder, because the firmware file is
    // written relative to it. TearDown restores it.
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        previous_ = buffer;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { (void)chdir(previous_.c_str()); }
    void avrdude_exits_with(int status) {
        avrdude_runs("exit " + std::to_string(status));
    }
    // A stand-in avrdude: keeps its arguments and the image it was given,
    // then runs the rest of its script.
    void avrdude_runs(const std::string& rest) {
        dir_.write("avrdude", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\n"
                              "for a; do case $a in -Uflash:w:*) f=${a#-Uflash:w:}; f=${f%:i};; esac; done\n"
                              "cp \"$f\" seen.hex\n" + rest + "\n");
        // Made executable so it can be run as a program.
        chmod((dir_ / "avrdude").c_str(), 0755);
    }
    TempDir dir_;
    std::string previous_;
};

// A port for in-process runs: every write moves nothing, or fails.
class StuckPort : public SerialPort {
public:
    // Every write returns result: 0 moves nothing, and -1 is a failure.
    explicit StuckPort(long result) : result_(result) {}
    bool configure(unsigned) override { return true; }
    long read(void*, size_t) override { return 0; }
    long write(const void*, size_t) override {
        ++writes;
        return result_;
    }
    long writes = 0;

private:
    long result_;
};

using UpdateRun = InDirectory;

// Each write that moves nothing costs one unit of budget. A timeout of 2 allows 2000 attempts,
// after which the update ends without starting avrdude.
TEST_F(UpdateRun, BootloaderRequestThatNeverGoesOutTimesOutOnItsBudget) {
    avrdude_exits_with(0);
    StuckPort port(0);
    Link link(port);
    Console c = capture([&] { return update_firmware(link, "boot", 2); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Update started.\nFirmware update timed out.\n");
    EXPECT_EQ(port.writes, 2000) << "-t 2 gives a budget of 2000";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args.txt")) << "avrdude never ran";
}

// A single failed write ends the update at once, with no retries.
TEST_F(UpdateRun, PortFailureEndsTheUpdate) {
    avrdude_exits_with(0);
    StuckPort port(-1);
    Link link(port);
    Console c = capture([&] { return update_firmware(link, "boot", 60); });
    EXPECT_EQ(c.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(port.writes, 1);
}

// The base name is taken by a file and the -1 name by a dangling symlink, so the image goes to -2.
// Neither existing name is written through.
TEST_F(UpdateRun, FirmwareFileNeverTakesAnExistingName) {
    dir_.write("brindle32u4.hex", "a user's own file");
    std::filesystem::create_symlink(dir_ / "target.txt", dir_ / "brindle32u4-1.hex");
    std::string name = write_firmware_file();
    EXPECT_EQ(name, "brindle32u4-2.hex");
    std::vector<uint8_t> written = testsupport::read_bytes(dir_ / name);
    EXPECT_EQ(std::string(written.begin(), written.end()), image_text());
    std::vector<uint8_t> users = testsupport::read_bytes(dir_ / "brindle32u4.hex");
    EXPECT_EQ(std::string(users.begin(), users.end()), "a user's own file");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.txt")) << "the link is not followed";
}

// The host binary against the stand-in board, with a stand-in avrdude.
struct Update {
    testsupport::RunResult result;
    std::string sent;  // what the monitor port received
};

Update run_update(const TempDir& dir, const std::string& boot_port, std::vector<std::string> prefix = {}) {
    standin::Pty board;
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {std::string(BRINDLE_EXE), std::string("-u"), boot_port, board.path()}) argv.push_back(a);
    Update u{testsupport::run_program(argv, dir.path()), {}};
    u.sent = board.received();
    return u;
}

// Splits on LF. Text after the last LF is dropped.
std::vector<std::string> lines(const std::string& path) {
    std::vector<uint8_t> bytes = testsupport::read_bytes(path);
    std::vector<std::string> out;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(b);
        }
    }
    return out;
}

const std::string BANNER_END = "GNU GPL v3 or later.\n\n";

// A port name with spaces and quotes reaches avrdude as one unquoted argument. -C appears only
// because avrdude.conf exists in the folder. The image avrdude saw matches the carried one, and
// brindle's copy is gone afterwards.
TEST_F(UpdateRun, AvrdudeGetsItsEightArgumentsAndTheImage) {
    avrdude_exits_with(0);
    dir_.write("avrdude.conf", "");
    const std::string port = "/dev/my \"odd\" port 'one'";
    Update u = run_update(dir_, port);
    EXPECT_EQ(u.result.status, 0) << u.result.err;
    EXPECT_EQ(u.result.out.substr(u.result.out.find(BANNER_END) + BANNER_END.size()),
              "Update started.\nFirmware update succeeded.\n");
    EXPECT_EQ(u.sent, "j\r") << "only the bootloader request goes to the monitor";
    EXPECT_EQ(lines(dir_ / "args.txt"),
              (std::vector<std::string>{"-Cavrdude.conf", "-v", "-pm32u4", "-cavr109", "-P" + port, "-b57600", "-D",
                                        "-Uflash:w:brindle32u4.hex:i"}));
    std::vector<uint8_t> seen = testsupport::read_bytes(dir_ / "seen.hex");
    EXPECT_EQ(std::string(seen.begin(), seen.end()), image_text());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "brindle32u4.hex"));
}

TEST_F(UpdateRun, WithoutAConfigurationAvrdudeUsesItsOwn) {
    avrdude_exits_with(0);
    Update u = run_update(dir_, "boot");
    EXPECT_EQ(u.result.status, 0);
    std::vector<std::string> args = lines(dir_ / "args.txt");
    // With no configuration file the -C argument is dropped, leaving seven that start with -v.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "-v");
}

// A nonzero exit from avrdude makes brindle exit 1. The image was still handed over and is still
// removed.
TEST_F(UpdateRun, AvrdudeFailureIsReportedAndTheFileStillGoes) {
    avrdude_exits_with(3);
    Update u = run_update(dir_, "boot");
    EXPECT_EQ(u.result.status, 1);
    EXPECT_NE(u.result.out.find("Update started.\nFirmware update failed.\n"), std::string::npos) << u.result.out;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "seen.hex"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "brindle32u4.hex"));
}

TEST_F(UpdateRun, MissingAvrdudeStopsBeforeAnythingIsSent) {
    // PATH names a folder that does not exist, so avrdude cannot be found. The check comes before
    // "Update started." and before anything goes to the board.
    Update u = run_update(dir_, "boot", {"/usr/bin/env", "PATH=" + (dir_ / "empty")});
    EXPECT_EQ(u.result.status, 1);
    EXPECT_NE(u.result.out.find("Some update components are missing.\n"), std::string::npos) << u.result.out;
    EXPECT_EQ(u.result.out.find("Update started."), std::string::npos);
    EXPECT_EQ(u.sent, "") << "the device stays in its monitor";
}

// The user's file keeps its content. The image goes to the -1 name and is removed afterwards.
TEST_F(UpdateRun, UsersFileOfTheImagesNameIsLeftAlone) {
    avrdude_exits_with(0);
    dir_.write("brindle32u4.hex", "a user's own file");
    Update u = run_update(dir_, "boot");
    EXPECT_EQ(u.result.status, 0) << u.result.out;
    EXPECT_EQ(lines(dir_ / "args.txt").back(), "-Uflash:w:brindle32u4-1.hex:i");
    std::vector<uint8_t> seen = testsupport::read_bytes(dir_ / "seen.hex");
    EXPECT_EQ(std::string(seen.begin(), seen.end()), image_text());
    std::vector<uint8_t> users = testsupport::read_bytes(dir_ / "brindle32u4.hex");
    EXPECT_EQ(std::string(users.begin(), users.end()), "a user's own file");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "brindle32u4-1.hex"));
}

TEST_F(UpdateRun, ImageThatCannotBeWrittenStopsBeforeTheBoardIsSent) {
    avrdude_exits_with(0);
    // A file size limit fails the image's write, as a full disk would.
    Update u = run_update(dir_, "boot", {"/usr/bin/prlimit", "--fsize=1000"});
    EXPECT_EQ(u.result.status, 1);
    EXPECT_NE(u.result.out.find("Update started.\nCould not copy firmware.\n"), std::string::npos) << u.result.out;
    EXPECT_EQ(u.sent, "") << "the board stays in its monitor";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "brindle32u4.hex"));
}

// An interrupt while avrdude runs: the image goes at once; brindle waits for
// avrdude, which finishes (it had no interrupt of its own), then ends by the
// same signal.
TEST_F(UpdateRun, InterruptRemovesTheImageAndWaitsForAvrdude) {
    // This avrdude marks that it started, blocks until go-on exists, then marks that it finished.
    avrdude_runs("touch started\nwhile [ ! -e go-on ]; do sleep 0.05; done\ntouch finished");
    standin::Pty board;
    testsupport::Background brindle({BRINDLE_EXE, "-u", "boot", board.path()}, dir_ / "console.txt");
    // Waits up to 500 × 10 ms for avrdude to start.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "started"); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "started"));
    ASSERT_TRUE(std::filesystem::exists(dir_ / "brindle32u4.hex"));
    // avrdude is released only once the image is gone (or after 5 s), so "finished" exists only if
    // brindle waited for it after the interrupt.
    std::thread release([&] {
        for (int i = 0; i < 500 && std::filesystem::exists(dir_ / "brindle32u4.hex"); ++i) usleep(10000);
        dir_.write("go-on", "");
    });
    // Sends SIGINT to brindle. The -1 means it ended by that signal rather than with an exit
    // status.
    EXPECT_EQ(brindle.stop(SIGINT), -1) << "ended by the signal";
    release.join();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "brindle32u4.hex"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "finished")) << "avrdude was let finish";
}

}  // namespace
