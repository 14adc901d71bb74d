#include "standin.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "monitor_text.h"
#include "synthetic.h"

namespace standin {

using testsupport::BANNER;
using testsupport::PROMPT;

namespace {
// Junk that a prompt wait must swallow: it even holds a prompt that is not
// at the end.
const char JUNK[] = "\x01\xff\r\n> \r\nnoise\r\n";
}  // namespace

std::vector<uint8_t> chip_contents(int n) {
    std::vector<uint8_t> chip = vboard::random_bytes(monitor::CHIP_SIZE, static_cast<uint32_t>(n));
    chip[0] = '\n';
    chip[1] = 0;
    chip[2] = '\r';
    return chip;
}

namespace {

// A chip as the board lists it in its readable mode.
std::string listing(const std::vector<uint8_t>& chip) {
    std::string text;
    char piece[32];
    for (size_t line = 0; line < chip.size(); line += 16) {
        std::snprintf(piece, sizeof piece, "%08zX:", line);
        text += piece;
        for (size_t i = 0; i < 16; ++i) {
            std::snprintf(piece, sizeof piece, " %02X", chip[line + i]);
            text += piece;
        }
        text += ' ';
        for (size_t i = 0; i < 16; ++i) text += chip[line + i] >= 0x20 && chip[line + i] <= 0x7E ? static_cast<char>(chip[line + i]) : '.';
        text += "\r\n";
    }
    return text;
}

}  // namespace

std::string Monitor::greet() {
    if (config_.fault == Fault::silent) silent_ = true;
    if (silent_) return {};
    return BANNER + prompt();
}

std::string Monitor::prompt() const {
    std::string p;
    if (config_.fault == Fault::garbage_before_prompt) p += JUNK;
    p += PROMPT;
    if (faulty(Fault::garbage_after_prompt)) p += "stray";
    return p;
}

std::string Monitor::receive(uint8_t byte) {
    if (silent_ || hang_up_) return {};
    if (byte == '\r') {
        std::string line = line_;
        line_.clear();
        return "\r\n" + run(line);
    }
    if (byte == 0x08) {
        if (line_.empty()) return {};
        line_.pop_back();
        return "\b";
    }
    if (byte < 0x20) return {};
    line_ += static_cast<char>(byte);
    bool wrong = config_.fault == Fault::wrong_echo &&
                 static_cast<int>(commands.size()) == config_.fault_at && line_.size() == 2;
    return std::string(1, static_cast<char>(wrong ? byte ^ 0x20 : byte));
}

std::string Monitor::run(const std::string& line) {
    commands.push_back(line);
    std::string out;
    if (line == "rg" || line == "re") {
        out += line == "rg" ? config_.game : config_.exrom;
        out += "\r\n";
    } else if (line == "dc" || line == "dl" || line == "dh") {
        std::vector<uint8_t> chip = chip_contents(static_cast<int>(served.size()));
        if (config_.romh_4k && romh_low_) std::copy(chip.begin(), chip.begin() + 4096, chip.begin() + 4096);
        if (listing_) return listing(chip) + prompt();
        if (faulty(Fault::extra_byte)) {
            out.append(chip.begin(), chip.begin() + 4096);
            out += '\x55';
            out.append(chip.begin() + 4096, chip.end());
            return out + "\r\n" + prompt();
        }
        if (faulty(Fault::short_chip_then_prompt)) {
            out.append(chip.begin(), chip.end() - config_.missing);
            return out + "\r\n" + prompt();
        }
        if (faulty(Fault::short_chip) || faulty(Fault::stall_chip) ||
            faulty(Fault::disconnect_mid_chip)) {
            size_t sent = faulty(Fault::short_chip) ? chip.size() - 1 : chip.size() / 2;
            silent_ = !faulty(Fault::disconnect_mid_chip);
            hang_up_ = !silent_;
            return std::string(chip.begin(), chip.begin() + static_cast<long>(sent));
        }
        out.append(chip.begin(), chip.end());
        out += "\r\n";
        served.push_back(chip);
    } else if (line.compare(0, 2, "sl") == 0 || line.compare(0, 2, "sh") == 0 ||
               line.compare(0, 2, "io") == 0 || line.compare(0, 2, "tc") == 0 ||
               line.compare(0, 2, "ti") == 0 || line == "ma" || line == "mb") {
        if (line == "ma" || line == "mb") listing_ = line == "ma";
        if (line.compare(0, 2, "sh") == 0) romh_low_ = line == "sh 0";
        out += MONITOR_OK "\r\n";
    } else if (line == "pr") {
        out += config_.record;
    } else if (line.compare(0, 2, "ir") == 0) {
        if (config_.io_read >= 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X\r\n", static_cast<unsigned>(config_.io_read & 0xFF));
            out += text;
        }
    } else if (line[0] == 'v') {
        out += testsupport::VERSION_REPLY;
    } else if (line[0] == '?') {
        out += testsupport::HELP;
    }
    return out + prompt();
}

long Port::read(void* buffer, size_t count) {
    size_t n = std::min(count, pending_.size());
    if (n == 0) {
        ++empty_reads;
        return monitor.hang_up() ? -1 : 0;
    }
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    return static_cast<long>(n);
}

long Port::write(const void* bytes, size_t count) {
    if (monitor.hang_up()) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) pending_ += monitor.receive(p[i]);
    return static_cast<long>(count);
}

Pty::Pty(Config config) : config_(config) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ptsname(master_);
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
    thread_ = std::thread([this] { serve(); });
}

Pty::~Pty() {
    stop_ = true;
    thread_.join();
    if (master_ >= 0) close(master_);
}

std::vector<std::string> Pty::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::string Pty::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::vector<uint8_t>> Pty::served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
}

// What the last opener left unread goes, as a serial driver drops its buffer
// on the last close; a pseudo-terminal would keep it for the next opener.
void Pty::drop_unread() {
    int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
}

void Pty::serve() {
    bool connected = false;
    Monitor monitor(config_);
    size_t logged_commands = 0, logged_chips = 0;
    std::string out;
    while (!stop_) {
        pollfd p{master_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        poll(&p, 1, 2);
        bool open = !(p.revents & POLLHUP);
        if (open && !connected) {  // a new opening: greet it
            monitor = Monitor(config_);
            logged_commands = logged_chips = 0;
            out = monitor.greet();
        }
        if (!open) {
            if (connected) drop_unread();
            out.clear();
            usleep(2000);  // the master polls as hung up until someone opens
        }
        connected = open;
        if (p.revents & POLLIN) {
            uint8_t chunk[256];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            for (ssize_t i = 0; i < n; ++i) out += monitor.receive(chunk[i]);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(n));
            }
        }
        if (!out.empty() && (p.revents & POLLOUT)) {
            ssize_t n = ::write(master_, out.data(), out.size());
            if (n > 0) out.erase(0, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; logged_commands < monitor.commands.size(); ++logged_commands)
                commands_.push_back(monitor.commands[logged_commands]);
            for (; logged_chips < monitor.served.size(); ++logged_chips)
                served_.push_back(monitor.served[logged_chips]);
        }
        if (monitor.hang_up() && out.empty()) {  // the board is unplugged
            close(master_);
            master_ = -1;
            return;
        }
    }
}

}  // namespace standin
