#include "pty_bridge.h"

#include "pacing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vboard {

namespace {

constexpr uint64_t SLICE_CYCLES = CYCLES_PER_MS / 2;
// Bytes from the device held for the terminal before the host stops reading
// the endpoint, and packets queued towards it before the terminal is no
// longer read: the pseudo-terminal then holds data back as a port would.
constexpr size_t TERMINAL_BACKLOG = 4096;
constexpr size_t OUT_BACKLOG = 8;
// A real host's serial driver drops DTR on the last close and raises it on
// the next open with a control transfer each, every one waited for (the
// raise after the line coding): DTR stays low for frames, never for a few
// microseconds. A firmware that polls DTR sees the drop only if it lasts.
constexpr uint64_t DTR_LOW_CYCLES = 2 * CYCLES_PER_MS;

uint32_t speed_value(speed_t s) {
    static const std::pair<speed_t, uint32_t> table[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},       {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},     {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (auto [code, value] : table)
        if (code == s) return value;
    return 9600;
}

}  // namespace

PseudoTerminal::PseudoTerminal(std::string link) : link_(std::move(link)) {
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0) throw std::runtime_error("link path " + link_ + " is taken");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    device_ = ptsname(master_);
    // Raw from the start: nothing the device sends may echo back to it.
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
    // A terminal whose other side has never been opened does not poll as
    // hung up; opening and closing it once makes "nobody there" visible.
    int slave = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) close(slave);
    // Hang-up alone misses a close that an open follows at once; the
    // device's close events do not.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, device_.c_str(), IN_CLOSE) < 0) {
        close(watch_);
        watch_ = -1;
    }
    if (symlink(device_.c_str(), link_.c_str()) != 0) {
        close(master_);
        throw std::runtime_error("cannot create link " + link_ + ": " + std::strerror(errno));
    }
}

PseudoTerminal::~PseudoTerminal() {
    unlink(link_.c_str());
    if (watch_ >= 0) close(watch_);
    close(master_);
}

bool PseudoTerminal::opened() const {
    pollfd p{master_, 0, 0};
    poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

bool PseudoTerminal::closed_since() const {
    if (watch_ < 0) return false;
    alignas(inotify_event) char buffer[4096];
    bool closed = false;
    for (;;) {
        ssize_t n = read(watch_, buffer, sizeof buffer);
        if (n <= 0) return closed;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_CLOSE) closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void PseudoTerminal::drop_unread() const {
    int slave = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    close(slave);
    closed_since();  // that close was ours
}

uint32_t PseudoTerminal::speed() const {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 9600;
    return speed_value(cfgetospeed(&tio));
}

PtyBridge::PtyBridge(Board& board, std::string link, std::string boot_link)
    : board_(board), link_(std::move(link)), boot_link_(std::move(boot_link)),
      monitor_(std::make_unique<PseudoTerminal>(link_)) {
    struct stat st {};
    if (!boot_link_.empty() && lstat(boot_link_.c_str(), &st) == 0)
        throw std::runtime_error("link path " + boot_link_ + " is taken");
}

void PtyBridge::send_line_coding(uint32_t speed) {
    speed_ = speed;
    board_.host().start_control(board_.host().set_line_coding(), UsbHost::line_coding(speed));
}

void PtyBridge::opened() {
    open_ = true;
    opened_cycle_ = board_.cycle();
    opened_wall_ = std::chrono::steady_clock::now();
    send_line_coding(monitor_->speed());
    board_.host().start_control(board_.host().set_control_line_state(3));
}

void PtyBridge::closed() {
    open_ = false;
    if (report_) {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_wall_).count();
        std::printf("Port open for %.3f s of simulated time (%.3f s wall clock)\n",
                    static_cast<double>(board_.cycle() - opened_cycle_) / CPU_HZ, wall);
        std::printf("Stack reached 0x%04X; %zu bytes of RAM never used\n", board_.mcu().stack_low_water(),
                    board_.mcu().stack_never_used());
        std::fflush(stdout);
    }
    board_.host().start_control(board_.host().set_control_line_state(0));
    dtr_dropping_ = true;
    dtr_low_since_ = 0;
    board_.host().drop_writes();
    board_.host().received().clear();
    to_terminal_.clear();
    monitor_->drop_unread();
}

bool PtyBridge::dtr_may_rise() {
    if (!dtr_dropping_) return true;
    if (!board_.host().control_done()) return false;  // the drop is still on its way
    if (dtr_low_since_ == 0) dtr_low_since_ = board_.cycle();
    if (board_.cycle() - dtr_low_since_ < DTR_LOW_CYCLES) return false;
    dtr_dropping_ = false;
    return true;
}

void PtyBridge::serve_monitor() {
    UsbHost& host = board_.host();
    bool closed_between = monitor_->closed_since();
    bool open_now = monitor_->opened();
    if (open_ && (closed_between || !open_now)) closed();
    if (open_now && !open_ && dtr_may_rise()) opened();
    if (open_) {
        if (host.write_pending() < OUT_BACKLOG) {
            uint8_t buffer[1024];
            ssize_t n = read(monitor_->master(), buffer, sizeof buffer);
            if (n > 0) host.write(std::vector<uint8_t>(buffer, buffer + n));
        }
        uint32_t speed = monitor_->speed();
        if (speed != speed_) send_line_coding(speed);
    }

    board_.mcu().run(SLICE_CYCLES);

    auto& received = host.received();
    if (open_) {
        to_terminal_.insert(to_terminal_.end(), received.begin(), received.end());
        if (!to_terminal_.empty()) {
            ssize_t n = write(monitor_->master(), to_terminal_.data(), to_terminal_.size());
            if (n > 0) to_terminal_.erase(to_terminal_.begin(), to_terminal_.begin() + n);
        }
    }
    received.clear();
    host.set_reading(to_terminal_.size() < TERMINAL_BACKLOG);

    if (board_.mcu().pc() == BOOTLOADER_START) {
        // The firmware left for the bootloader: the monitor's USB device is
        // gone, and with it its port.
        if (open_ && report_) closed();
        open_ = false;
        monitor_.reset();
        bootloader_ = std::make_unique<Bootloader>(board_.mcu());
        if (!boot_link_.empty()) boot_ = std::make_unique<PseudoTerminal>(boot_link_);
    }
}

void PtyBridge::serve_bootloader() {
    if (boot_ && boot_->opened()) {
        uint8_t buffer[512];
        ssize_t n = read(boot_->master(), buffer, sizeof buffer);
        std::string reply;
        for (ssize_t i = 0; i < n; ++i) reply += bootloader_->receive(buffer[i]);
        for (size_t done = 0; done < reply.size();) {
            ssize_t put = write(boot_->master(), reply.data() + done, reply.size() - done);
            if (put > 0) done += static_cast<size_t>(put);
            else std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (bootloader_->exited()) {
        // Give the programmer a moment to read the last answer, then the
        // board restarts with the flash as written.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        boot_.reset();
        bootloader_.reset();
        board_.restart();
        board_.plug_in();
        monitor_ = std::make_unique<PseudoTerminal>(link_);
    }
}

void PtyBridge::serve(const std::atomic<bool>& stop, bool real_time) {
    RealTimePacer pacer(board_.cycle());
    while (!stop) {
        if (bootloader_) {
            serve_bootloader();
            // Simulated time stands still in the bootloader; pace from here.
            pacer.restart(board_.cycle());
            continue;
        }
        serve_monitor();
        if (real_time) {
            pacer.wait(board_.cycle());
        } else if (!open_) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // nobody is there: idle gently
        }
    }
}

}  // namespace vboard
