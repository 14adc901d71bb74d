/*
 * Implements the board link: byte transfers under a poll budget, readers for each kind of monitor
 * reply, and Link, whose runners send one command and check its answer. Link::run is the common
 * path: wait for the prompt unless the last reply already consumed it, report the label, send and
 * verify the echo, read the chosen kind of reply, then time it and report any failure. Chip and
 * text replies end with the prompt, so reading one sets prompt_read_ and the next command skips
 * its prompt wait; every other outcome clears the flag, so the next command synchronises afresh.
 */
#include "link.h"

#include <cstdio>
#include <cstring>

namespace brindle {

namespace {

// The prompt only counts at the start of a line, hence the CR LF joined to it.
const char PROMPT[] = "\r\n" MONITOR_PROMPT;
const char LINE_END[] = "\r\n";

// One poll's outcome folded into a running transfer: a call that failed
// gives port_error, a budget at 0 gives timed_out, otherwise the transfer
// goes on (returned as transfer_ok).
TransferResult account(long moved, PollBudget& budget) {
    // Only empty polls spend budget; polls that move bytes are free, so only silence can time a
    // transfer out.
    if (moved == 0) --budget;
    if (moved < 0) return port_error;
    if (budget <= 0) return timed_out;
    return transfer_ok;
}

bool ends_with_prompt(const uint8_t* bytes, size_t count) {
    const size_t prompt_length = sizeof PROMPT - 1;
    return count >= prompt_length &&
           std::memcmp(bytes + count - prompt_length, PROMPT, prompt_length) == 0;
}

}  // namespace

TransferResult read_exact(SerialPort& port, uint8_t* buffer, size_t size, size_t count,
                          PollBudget& budget) {
    // Refused before any read, so count never runs past the buffer.
    if (count > size) return buffer_too_small;
    size_t have = 0;
    for (;;) {
        long got = port.read(buffer + have, count - have);
        if (got > 0) have += static_cast<size_t>(got);
        TransferResult r = account(got, budget);
        if (r != transfer_ok) return r;
        if (have == count) return transfer_ok;
    }
}

TransferResult write_all(SerialPort& port, const void* bytes, size_t count, PollBudget& budget) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    // A do-while, so at least one write is made even for a count of 0.
    do {
        long put = port.write(p + done, count - done);
        if (put > 0) done += static_cast<size_t>(put);
        TransferResult r = account(put, budget);
        if (r != transfer_ok) return r;
    } while (done < count);
    return transfer_ok;
}

TransferResult wait_for_prompt(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget) {
    const size_t prompt_length = sizeof PROMPT - 1;
    size_t have = 0;
    for (;;) {
        long got = port.read(buffer + have, size - have);
        if (got > 0) have += static_cast<size_t>(got);
        TransferResult r = account(got, budget);
        if (r != transfer_ok) return r;
        if (got > 0 && have >= prompt_length &&
            std::memcmp(buffer + have - prompt_length, PROMPT, prompt_length) == 0)
            return transfer_ok;
    }
}

TransferResult read_and_compare(SerialPort& port, uint8_t* buffer, size_t size,
                                const void* expected, size_t count, PollBudget& budget) {
    TransferResult r = read_exact(port, buffer, size, count, budget);
    if (r != transfer_ok) return r;
    // A reply that arrives in full but differs is reported as port_error.
    return std::memcmp(buffer, expected, count) == 0 ? transfer_ok : port_error;
}

TransferResult send_command(SerialPort& port, uint8_t* buffer, size_t size, const std::string& text,
                            PollBudget& budget) {
    // The final LF is not written, but the full text is expected back as the echo: "dh\r\n" is
    // sent as 3 bytes and 4 are read.
    TransferResult r = write_all(port, text.data(), text.size() - 1, budget);
    if (r != transfer_ok) return r;
    return read_and_compare(port, buffer, size, text.data(), text.size(), budget);
}

TransferResult send_raw(SerialPort& port, const std::string& text, PollBudget& budget) {
    return write_all(port, text.data(), text.size() - 1, budget);
}

TransferResult expect_ok(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget) {
    return read_and_compare(port, buffer, size, MONITOR_OK, sizeof MONITOR_OK - 1, budget);
}

TransferResult read_text_reply(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget, size_t& length) {
    // The prompt at a line's start: right after the echo's line end, or
    // after the reply's last line end.
    const size_t prompt_length = sizeof MONITOR_PROMPT - 1;
    size_t have = 0;
    for (;;) {
        // Keeps one byte free for the NUL written after the loop.
        if (have + 1 >= size) return buffer_too_small;
        // One byte at a time, so the read stops right at the prompt and leaves any later bytes in
        // the port; the reply "3F\r\n> " stops with have at 6 and gives length 4, the text
        // "3F\r\n".
        long got = port.read(buffer + have, 1);
        if (got > 0) have += static_cast<size_t>(got);
        TransferResult r = account(got, budget);
        if (r != transfer_ok) return r;
        if (have == prompt_length && std::memcmp(buffer, MONITOR_PROMPT, prompt_length) == 0) {
            length = 0;
            break;
        }
        if (got > 0 && ends_with_prompt(buffer, have)) {
            length = have - prompt_length;
            break;
        }
    }
    buffer[length] = 0;
    return transfer_ok;
}

TransferResult read_chip_reply(SerialPort& port, uint8_t* buffer, size_t size,
                               PollBudget& budget) {
    if (CHIP_REPLY_SIZE > size) return buffer_too_small;
    size_t have = 0;
    for (;;) {
        long got = port.read(buffer + have, CHIP_REPLY_SIZE - have);
        if (got > 0) have += static_cast<size_t>(got);
        TransferResult r = account(got, budget);
        // A device that has ended with its prompt and then says nothing sent
        // a short chip: a wrong reply, not a silent device.
        if (r == timed_out && ends_with_prompt(buffer, have)) return port_error;
        if (r != transfer_ok) return r;
        if (have == CHIP_REPLY_SIZE) break;
    }
    // The reply reached its full size, so its last four bytes must be the CR LF and the prompt.
    if (!ends_with_prompt(buffer, have)) return port_error;
    // Nothing may follow the prompt: more bytes mean the chip was not what
    // its first 8192 bytes seemed (surplus bytes shifted it).
    uint8_t more;
    long got = port.read(&more, 1);
    // An empty poll here still spends budget, although a quiet port is the success case.
    if (got == 0) --budget;
    return got == 0 ? transfer_ok : port_error;
}

// Steps shared by the runners: synchronise, label, send, reply. The reply
// bytes are left in the buffer and the milliseconds the command took in
// elapsed; the caller ends the progress line. Without a label the command
// shows no progress line.
TransferResult Link::run(const char* label, const char* label_end, const std::string& command, PollBudget budget,
                         Reply reply, uint32_t& elapsed) {
    TransferResult r = transfer_ok;
    // A chip or text reply already consumed the prompt, so waiting for it again would stall until
    // the budget ran out.
    if (!prompt_read_) r = wait_for_prompt(port_, buffer_, EXCHANGE_BUFFER_SIZE, budget);
    // Cleared before anything else, so any failure below leaves the next command to synchronise
    // afresh.
    prompt_read_ = false;
    if (r != transfer_ok) {
        // Reported even without a label, so exchange also reports a failed synchronisation.
        reporter_.sync_failed(r);
        return r;
    }
    if (label) reporter_.command_started(label, label_end);
    // Only labelled chip reads tell the watcher, since only they have a progress line for it to
    // draw beneath.
    ChipReadWatcher* watcher = label && reply == Reply::chip ? watcher_ : nullptr;
    if (watcher) watcher->read_started(std::string(label) + "..." + label_end);
    uint32_t start = clock_();
    r = send_command(port_, buffer_, EXCHANGE_BUFFER_SIZE, command + LINE_END, budget);
    if (r == transfer_ok) {
        switch (reply) {
        case Reply::ok: r = expect_ok(port_, buffer_, EXCHANGE_BUFFER_SIZE, budget); break;
        case Reply::state: r = read_exact(port_, buffer_, EXCHANGE_BUFFER_SIZE, 1, budget); break;
        case Reply::chip:
            r = read_chip_reply(port_, buffer_, EXCHANGE_BUFFER_SIZE, budget);
            prompt_read_ = r == transfer_ok;
            break;
        case Reply::text: {
            size_t length = 0;
            r = read_text_reply(port_, buffer_, EXCHANGE_BUFFER_SIZE, budget, length);
            prompt_read_ = r == transfer_ok;
            break;
        }
        }
    }
    elapsed = clock_() - start;
    // The watcher is told the read ended before command_failed prints anything.
    if (watcher) watcher->read_ended();
    if (r != transfer_ok && label) reporter_.command_failed(r);
    return r;
}

TransferResult Link::exchange(const std::string& command, PollBudget budget, Reply reply) {
    uint32_t elapsed;
    // Without a label, the reporter hears only of a failed synchronisation.
    return run(nullptr, "", command, budget, reply, elapsed);
}

int Link::run_simple(const char* label, const std::string& command, PollBudget budget) {
    uint32_t elapsed;
    if (run(label, "\t", command, budget, Reply::ok, elapsed) != transfer_ok) return 0;
    end_succeeded(elapsed);
    return 1;
}

int Link::run_state(const char* label, const std::string& command, PollBudget budget, int& state) {
    uint32_t elapsed;
    if (run(label, "\t", command, budget, Reply::state, elapsed) != transfer_ok) return 0;
    // Only the character '0' reads as 0; any other byte counts as 1.
    state = buffer_[0] == '0' ? 0 : 1;
    end_succeeded(elapsed);
    return 1;
}

int Link::run_byte(const char* label, const std::string& command, PollBudget budget) {
    uint32_t elapsed;
    if (run(label, "\t", command, budget, Reply::text, elapsed) != transfer_ok) return 0;
    const char* text = reinterpret_cast<const char*>(buffer_);
    unsigned byte = 0;
    char end = 0;
    // The reply must be up to two hex digits, then CR, in a text of exactly four characters:
    // "3F\r\n" gives 0x3F, and a reply of any other shape gives -1.
    bool valid = std::sscanf(text, "%2x%c", &byte, &end) == 2 && end == '\r' && std::strlen(text) == 4;
    reporter_.byte_read(valid ? static_cast<int>(byte) : -1, elapsed);
    // Returns 1 even when no byte could be read: the transfer itself succeeded, and the reporter
    // was told there was no value.
    return 1;
}

int Link::run_chip_read(const char* label, const char* label_end, const std::string& command, PollBudget budget,
                        uint32_t& elapsed) {
    return run(label, label_end, command, budget, Reply::chip, elapsed) == transfer_ok;
}

}  // namespace brindle
