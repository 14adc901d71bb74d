// A stand-in for the monitor board: speaks its wire protocol (banner on
// opening, echo, "OK", state characters, 8192-byte chips, prompt) and can be
// told to misbehave. Used in-process as a SerialPort, or behind a real
// pseudo-terminal for the host binary.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace standin {

enum class Fault {
    none,
    silent,               // never says anything
    garbage_before_prompt, // every prompt comes after stray bytes
    garbage_after_prompt,  // the faulty command's prompt is followed by stray bytes
    wrong_echo,           // echoes the faulty command with one character changed
    short_chip,           // sends one byte less of the faulty chip, then nothing
    stall_chip,           // sends half of the faulty chip, then nothing
    disconnect_mid_chip,  // sends half of the faulty chip, then hangs up
    extra_byte,           // the faulty chip carries one byte more, in its middle
    short_chip_then_prompt,  // the faulty chip lacks its last `missing` bytes; its line end and prompt follow
};

struct Config {
    char game = '1', exrom = '0';  // replies to "rg" and "re"
    Fault fault = Fault::none;
    int fault_at = 0;  // which command (counted from 0, "rg" first) misbehaves
    int missing = 1;   // bytes a short chip lacks
    bool listing = false;  // left in listing mode ("ma") by an earlier user
    bool romh_4k = false;  // /ROMH holds 4 KiB: a chip read with it low shows its first half twice
    // The reply to "pr" (the power-up record) and to "ir" (an I/O read):
    // none, as a firmware without them gives, when empty or negative.
    std::string record;
    int io_read = -1;
};

// Contents of the n-th chip served: pseudo-random, line feeds and NULs
// included.
std::vector<uint8_t> chip_contents(int n);

// The protocol itself: bytes in, bytes out.
class Monitor {
public:
    explicit Monitor(Config config) : config_(config), listing_(config.listing) {}
    std::string greet();
    std::string receive(uint8_t byte);
    bool hang_up() const { return hang_up_; }

    std::vector<std::string> commands;          // every command line run, in order
    std::vector<std::vector<uint8_t>> served;  // every chip sent whole

private:
    std::string run(const std::string& line);
    std::string prompt() const;
    bool faulty(Fault f) const {
        return config_.fault == f && static_cast<int>(commands.size()) - 1 == config_.fault_at;
    }

    Config config_;
    std::string line_;
    bool silent_ = false;
    bool hang_up_ = false;
    bool listing_ = false;
    bool romh_low_ = false;
};

// In-process port: reads never wait; a read with nothing to give is an empty
// poll. Counts them.
class Port : public brindle::SerialPort {
public:
    explicit Port(Config config = {}) : monitor(config) { pending_ = monitor.greet(); }
    bool configure(unsigned) override { return true; }
    long read(void* buffer, size_t count) override;
    long write(const void* bytes, size_t count) override;

    Monitor monitor;
    long empty_reads = 0;

private:
    std::string pending_;
};

// Serves a Monitor on the master side of a pseudo-terminal; the host opens
// path(). Each opening of the terminal is greeted with the banner.
class Pty {
public:
    explicit Pty(Config config = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> commands();
    std::vector<std::vector<uint8_t>> served();
    std::string received();  // every byte the host sent, in order

private:
    void serve();
    void drop_unread();

    Config config_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::vector<uint8_t>> served_;
    std::string received_;
    std::thread thread_;
};

}  // namespace standin
