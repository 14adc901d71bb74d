// The virtual board as serial ports: a pseudo-terminal for the monitor
// whose opening and closing are the computer's CDC driver raising and
// dropping DTR, and whose bytes travel over the board's USB bulk endpoints;
// and, while the board sits in its bootloader, a second one that speaks
// AVR109 for avrdude.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "bootloader.h"

namespace vboard {

// A pseudo-terminal, raw from the start, with a symlink to its device.
class PseudoTerminal {
public:
    // Throws std::runtime_error when the link path is taken or the terminal
    // cannot be made.
    explicit PseudoTerminal(std::string link);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return master_; }
    const std::string& device() const { return device_; }
    // Whether a program has the device open.
    bool opened() const;
    // Whether a program closed the device since the last call, even when it
    // (or another) opened it again at once.
    bool closed_since() const;
    // Drops what the last opener left unread, as a serial driver drops its
    // buffers on the last close; a pseudo-terminal would keep it.
    void drop_unread() const;
    uint32_t speed() const;

private:
    std::string link_, device_;
    int master_ = -1;
    int watch_ = -1;  // inotify: every open and close of the device
};

class PtyBridge {
public:
    // boot_link empty: the board has no bootloader port and stays in its
    // bootloader once the firmware jumps there.
    PtyBridge(Board& board, std::string link, std::string boot_link = {});

    const std::string& device() const { return monitor_->device(); }
    // Reports on standard output, at each close, how long the port was open
    // in simulated and in wall-clock time.
    void report_sessions(bool on) { report_ = on; }
    // Runs the board and carries bytes until stop is set. In real time,
    // simulated time follows the wall clock; otherwise it runs free.
    void serve(const std::atomic<bool>& stop, bool real_time);

private:
    void serve_monitor();
    void serve_bootloader();
    void opened();
    void closed();
    void send_line_coding(uint32_t speed);
    // Whether DTR, dropped at the last close, has been low as long as a real
    // host keeps it so.
    bool dtr_may_rise();

    Board& board_;
    std::string link_, boot_link_;
    std::unique_ptr<PseudoTerminal> monitor_, boot_;
    std::unique_ptr<Bootloader> bootloader_;
    bool open_ = false;
    bool report_ = false;
    uint32_t speed_ = 0;
    uint64_t opened_cycle_ = 0;
    bool dtr_dropping_ = false;
    uint64_t dtr_low_since_ = 0;
    std::chrono::steady_clock::time_point opened_wall_;
    std::vector<uint8_t> to_terminal_;
};

}  // namespace vboard
