/*
 * Runs brindle-vboard as a background process for one test and talks to the monitor behind its
 * port from the test's side. VirtualBoard builds the command line and the log path from the test's
 * folder, then watches that log for the board's announcement. Terminal opens the port raw and
 * non-blocking. It then polls in short slices: read_to_prompt stops at a line end followed by the
 * prompt, and exchange stops at a byte count, a piece of text or a 10 s deadline. On the caller's
 * side, ready() comes before a Terminal is opened on link(), though Terminal also retries its open
 * for about 3 s.
 */
#include "virtual_board.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "monitor_text.h"

namespace testsupport {

namespace {

std::vector<std::string> vboard_argv(const std::string& link, const std::vector<std::string>& args,
                                     VirtualBoard::Pace pace) {
    // BRINDLE_VBOARD is the program's path and becomes argv[0]; the caller's arguments follow
    // --link and --fast, so they come last on the command line.
    std::vector<std::string> argv{BRINDLE_VBOARD, "--link", link};
    if (pace == VirtualBoard::Pace::fast) argv.push_back("--fast");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

VirtualBoard::VirtualBoard(const TempDir& dir, const std::vector<std::string>& args, Pace pace)
    : link_(dir / "port"), log_(dir / "vboard.log"), process_(vboard_argv(link_, args, pace), log_) {}

bool VirtualBoard::ready() {
    // 500 tries of 10 ms give about 5 s. The log is checked before the process, so an announcement
    // written just before the board ended still counts.
    for (int i = 0; i < 500; ++i) {
        if (log().find("Virtual board on") != std::string::npos) return true;
        if (!process_.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string VirtualBoard::log() const {
    std::ifstream in(log_);
    // Rereads the whole log on each call; a log not yet created gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int VirtualBoard::stop() { return process_.stop(SIGTERM); }

Terminal::Terminal(const std::string& port) {
    // 300 tries of 10 ms, about 3 s, because the link may not exist yet while the board starts.
    // O_NONBLOCK makes every later read return at once.
    for (int i = 0; i < 300 && fd_ < 0; ++i) {
        fd_ = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    // Raw mode turns off echo and CR/LF translation, so replies and chip data arrive byte for byte
    // as the monitor sent them.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

Terminal::~Terminal() {
    if (fd_ >= 0) close(fd_);
}

std::string Terminal::read_to_prompt() {
    std::string got;
    for (int i = 0; i < 500 && fd_ >= 0; ++i) {
        pollfd p{fd_, POLLIN, 0};
        // The poll result is ignored: it only bounds the wait to 10 ms. The non-blocking read that
        // follows gets nothing when no data came, so 500 passes take about 5 s.
        poll(&p, 1, 10);
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        // Every reply ends in a line end and the prompt; chip data would
        // have to hold those four bytes at the end of a read to fool this.
        const std::string end = "\r\n" + PROMPT;
        if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) return got;
    }
    // A timeout or a closed port gives an empty string, and any partial reply read so far is
    // dropped.
    return {};
}

std::string Terminal::ask(const std::string& line) {
    std::string text = line + "\r";
    // A short write counts as a failure and gives an empty reply, the same as no prompt.
    if (fd_ < 0 || write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_to_prompt();
}

std::string Terminal::exchange(const std::string& out, size_t until, const std::string& text) {
    std::string got;
    size_t sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
        if (sent < out.size()) {
            // Sending and reading alternate, and a partial write resumes from sent on the next
            // pass, so a long out never waits for replies that would be left unread.
            ssize_t n = write(fd_, out.data() + sent, out.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, 5);
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        // All three conditions must hold together. For example, read_until("abc") sends nothing
        // and asks for 0 bytes, so only finding "abc" ends the loop.
        if (sent == out.size() && got.size() >= until && (text.empty() || got.find(text) != std::string::npos))
            break;
    }
    // After the deadline this gives whatever arrived, not an empty string as read_to_prompt does.
    return got;
}

}  // namespace testsupport
