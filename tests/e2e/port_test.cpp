// brindle-vboard's port as programs use it: opened, written, read, closed
// and opened again, with the monitor and with firmware on the Arduino
// core's USB stack.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "monitor_text.h"
#include "temp_dir.h"
#include "virtual_board.h"

namespace {

using testsupport::BANNER;
using testsupport::PROMPT;
using testsupport::TempDir;
using testsupport::Terminal;
using testsupport::VirtualBoard;

// A raw serial port opened by path, for bytes of any value.
class Port {
public:
    explicit Port(const std::string& path) {
        for (int i = 0; i < 300 && fd_ < 0; ++i) {
            fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Port() { close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Writes everything while reading what comes back; gives what came until
    // `until` bytes arrived or `text` was seen, or 10 s of wall time passed.
    std::string exchange(const std::string& out, size_t until, const std::string& text = {}) {
        std::string got;
        size_t sent = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (sent < out.size()) {
                ssize_t n = write(fd_, out.data() + sent, out.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 5);
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
            if (sent == out.size() && got.size() >= until && (text.empty() || got.find(text) != std::string::npos))
                break;
        }
        return got;
    }
    std::string read_until(const std::string& text) { return exchange({}, 0, text); }

private:
    int fd_ = -1;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + n) & 0xFF);
    return s;
}

// Closing the port drops DTR and opening it raises DTR again, however
// quickly one follows the other: the monitor greets every opener.
TEST(Port, ReopenedAtOnceTheMonitorGreetsAgain) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart"});
    ASSERT_TRUE(board.ready()) << board.log();
    for (int round = 0; round < 3; ++round) {
        Terminal terminal(board.link());
        ASSERT_TRUE(terminal.is_open());
        EXPECT_EQ(terminal.read_to_prompt(), BANNER + PROMPT) << "opening " << round;
    }
}

// Firmware on the Arduino core, through the unchanged board: it enumerates,
// greets when DTR rises, and echoes whatever it is sent.
TEST(ArduinoCore, GreetsAndEchoesThroughTheBoardsPort) {
    TempDir dir;
    VirtualBoard board(dir, {"--no-cart", "--firmware", ARDUINO_ELF});
    ASSERT_TRUE(board.ready()) << board.log();
    {
        Port port(board.link());
        ASSERT_TRUE(port.is_open());
        ASSERT_EQ(port.read_until("echo ready\r\n"), "echo ready\r\n");
        for (size_t n : {1, 64, 65, 1000, 16384}) {
            std::string data = pattern(n);
            EXPECT_TRUE(port.exchange(data, n) == data) << n << " bytes";
        }
    }
    // The sketch samples DTR every 10 ms or so of its own time; a close
    // and reopen quicker than that would pass it by.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Port again(board.link());
    EXPECT_EQ(again.read_until("echo ready\r\n"), "echo ready\r\n") << "DTR rose again";
}

}  // namespace
