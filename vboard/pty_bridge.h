// The virtual board as a serial port: a pseudo-terminal whose opening and
// closing are the computer's CDC driver raising and dropping DTR, and whose
// bytes travel over the board's USB bulk endpoints.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "board.h"

namespace vboard {

class PtyBridge {
public:
    // Creates the terminal and points the symlink `link` at it; throws
    // std::runtime_error when that cannot be done (the path is taken...).
    PtyBridge(Board& board, std::string link);
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    const std::string& device() const { return device_; }
    // Reports on standard output, at each close, how long the port was open
    // in simulated and in wall-clock time.
    void report_sessions(bool on) { report_ = on; }
    // Runs the board and carries bytes until stop is set. In real time,
    // simulated time follows the wall clock; otherwise it runs free.
    void serve(const std::atomic<bool>& stop, bool real_time);

private:
    void opened();
    void closed();
    void drop_unread();
    uint32_t terminal_speed() const;

    Board& board_;
    std::string link_;
    std::string device_;
    int master_ = -1;
    bool open_ = false;
    bool report_ = false;
    uint64_t opened_cycle_ = 0;
    std::chrono::steady_clock::time_point opened_wall_;
    uint32_t speed_ = 0;
    std::vector<uint8_t> to_terminal_;
};

}  // namespace vboard
