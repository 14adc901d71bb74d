// brindle-vboard as its own process, serving its serial port as a
// pseudo-terminal at a link in a test's folder, for the length of a test.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace testsupport {

class VirtualBoard {
public:
    enum class Pace { fast, real_time };
    // Starts brindle-vboard with its port at dir/port and the given
    // arguments; its output goes to dir/vboard.log. Tests run it fast (no
    // waiting for the simulated clock to catch up with the real one).
    VirtualBoard(const TempDir& dir, const std::vector<std::string>& args, Pace pace = Pace::fast);

    // Waits until the board announces its port; false when it ended first
    // or took longer than a few seconds.
    bool ready();
    std::string log() const;
    const std::string& link() const { return link_; }
    bool running() { return process_.running(); }
    int stop();

private:
    std::string link_, log_;
    Background process_;
};

// Opens a serial port (or a pseudo-terminal) raw, as a terminal program
// would, and talks to the monitor behind it one line at a time.
class Terminal {
public:
    // Waits up to 3 s for the port to appear.
    explicit Terminal(const std::string& port);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Everything that came up to and including the next prompt; empty when
    // none came within 5 s.
    std::string read_to_prompt();
    // Sends line and CR; gives the reply as read_to_prompt does.
    std::string ask(const std::string& line);
    // Writes out whole while reading what comes back; gives what came until
    // `until` bytes arrived and `text` (if any) was seen, or 10 s passed.
    std::string exchange(const std::string& out, size_t until, const std::string& text = {});
    std::string read_until(const std::string& text) { return exchange({}, 0, text); }

private:
    int fd_ = -1;
};

}  // namespace testsupport
