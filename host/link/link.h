// The monitor command exchange: byte transfers under a poll budget, and the
// link to a board whose runners carry one monitor command each from
// synchronisation to verified reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor_protocol.h"
#include "platform.h"

namespace brindle {

enum TransferResult { transfer_ok = 0, port_error = 1, timed_out = 2, buffer_too_small = 3 };

// Empty polls a command may still spend. Wide enough that timeout_s * 1000
// cannot overflow for any 32-bit timeout.
using PollBudget = int64_t;

using monitor::CHIP_SIZE;
// A chip's reply: its bytes, then CR LF and the prompt "> ".
constexpr size_t CHIP_REPLY_SIZE = CHIP_SIZE + 4;
constexpr size_t EXCHANGE_BUFFER_SIZE = CHIP_REPLY_SIZE;
// Longest command text the runners send, without its line end.
constexpr size_t MAX_COMMAND_LENGTH = 29;
constexpr PollBudget COMMAND_BUDGET = 1000;

// What the board answers a command with: "OK" (or "KO"), a line's state
// ("0" or "1"), a chip's bytes and the prompt, or lines of text and the
// prompt (none for a command the board does not know).
enum class Reply { ok, state, chip, text };

TransferResult read_exact(SerialPort& port, uint8_t* buffer, size_t size, size_t count,
                          PollBudget& budget);
TransferResult write_all(SerialPort& port, const void* bytes, size_t count, PollBudget& budget);
TransferResult wait_for_prompt(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget);
TransferResult read_and_compare(SerialPort& port, uint8_t* buffer, size_t size,
                                const void* expected, size_t count, PollBudget& budget);
// The text ends in "\r\n": the command goes out with CR only, and the echo
// read back is the whole text.
TransferResult send_command(SerialPort& port, uint8_t* buffer, size_t size, const std::string& text,
                            PollBudget& budget);
TransferResult send_raw(SerialPort& port, const std::string& text, PollBudget& budget);
TransferResult expect_ok(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget);
// A chip's reply into the buffer: exactly CHIP_SIZE bytes, then CR LF and
// the prompt, then silence. Anything else gives port_error, also a reply that
// ends in the prompt too early and then stops.
TransferResult read_chip_reply(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget);

// Text up to the prompt into the buffer, NUL-terminated, without the
// prompt; its length in length.
TransferResult read_text_reply(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget, size_t& length);

// Told around every chip read, while the read's progress line is open (the
// cursor after open_line): a status line may be drawn below it meanwhile.
class ChipReadWatcher {
public:
    virtual ~ChipReadWatcher() = default;
    virtual void read_started(const std::string& open_line) = 0;
    // Before anything more is printed.
    virtual void read_ended() = 0;
};

// Where a command's progress goes: the link itself says nothing a user sees.
class LinkReporter {
public:
    virtual ~LinkReporter() = default;
    // No prompt before the command: it was not sent.
    virtual void sync_failed(TransferResult r) = 0;
    // The command's progress line opens with its label.
    virtual void command_started(const char* label, const char* label_end) = 0;
    // A transfer failed: the open progress line ends.
    virtual void command_failed(TransferResult r) = 0;
    virtual void command_succeeded(uint32_t elapsed) = 0;
    // A byte command's answer: the byte, or none (value < 0).
    virtual void byte_read(int value, uint32_t elapsed) = 0;
};

// The console's wording of a command's progress.
LinkReporter& console_reporter();

// The link to one board: its port, the one buffer that every prompt wait,
// echo, reply and chip is read into, whether the prompt has been read
// already, the clock the commands are timed with, and where their progress
// is reported.
class Link {
public:
    using Clock = uint32_t (*)();

    explicit Link(SerialPort& port, LinkReporter& reporter = console_reporter(), Clock clock = tick_ms)
        : port_(port), reporter_(reporter), clock_(clock) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    SerialPort& port() { return port_; }
    // The last reply (the state character, the text or the chip).
    const uint8_t* buffer() const { return buffer_; }
    // Tests stop the clock.
    void set_clock(Clock clock) { clock_ = clock; }
    // Told around chip reads with a progress line; nullptr for none.
    void set_watcher(ChipReadWatcher* watcher) { watcher_ = watcher; }
    ChipReadWatcher* watcher() const { return watcher_; }

    // One command without a progress line; the reply (the state character,
    // the text or the chip) stays in the buffer.
    TransferResult exchange(const std::string& command, PollBudget budget, Reply reply);

    // Runners: 1 for success, 0 for failure (reported).
    int run_simple(const char* label, const std::string& command, PollBudget budget);
    int run_state(const char* label, const std::string& command, PollBudget budget, int& state);
    // A command answered with a byte in hex ("ir"): its progress line shows
    // the byte, or says that the board's firmware gave none.
    int run_byte(const char* label, const std::string& command, PollBudget budget);
    // A chip command whose chip (checked as read_chip_reply does) stays in
    // the buffer. On success the progress line is left open for
    // end_succeeded; a failure has ended it.
    int run_chip_read(const char* label, const char* label_end, const std::string& command, PollBudget budget,
                      uint32_t& elapsed);
    void end_succeeded(uint32_t elapsed) { reporter_.command_succeeded(elapsed); }

private:
    TransferResult run(const char* label, const char* label_end, const std::string& command, PollBudget budget,
                       Reply reply, uint32_t& elapsed);

    SerialPort& port_;
    LinkReporter& reporter_;
    Clock clock_;
    ChipReadWatcher* watcher_ = nullptr;
    bool prompt_read_ = false;
    uint8_t buffer_[EXCHANGE_BUFFER_SIZE] = {};
};

}  // namespace brindle
