/*
 * Carries monitor commands over a serial port as transfers under a poll budget: each poll either
 * moves bytes, spends one unit of the budget on an empty poll, or fails. The three runners share
 * run_command, which waits for the prompt, prints the label, sends the command and checks its
 * echo, then reads an "OK", a one-character state or a whole chip. Every reply lands in the single
 * static exchange buffer, so it stays valid only until the next command. The budget is copied into
 * run_command once and then passed by reference through every step, so the prompt wait, echo and
 * reply all draw on one allowance.
 */
#include "link.h"

#include <cstdio>
#include <cstring>

namespace brindle {

namespace {

// Shared by all the runners and handed out by exchange_buffer; each command overwrites what the
// last one left.
uint8_t g_exchange[EXCHANGE_BUFFER_SIZE];

// The prompt only counts at the start of a line, so the CR LF before it is part of the match.
const char PROMPT[] = "\r\n> ";
const char LINE_END[] = "\r\n";

// One poll's outcome folded into a running transfer: a call that failed
// gives port_error, a budget at 0 gives timed_out, otherwise the transfer
// goes on (returned as transfer_ok).
TransferResult account(long moved, PollBudget& budget) {
    // Only empty polls spend budget, so a transfer whose every poll moves bytes never times out;
    // with a budget of 1, one empty poll brings it to 0 and gives timed_out.
    if (moved == 0) --budget;
    if (moved < 0) return port_error;
    if (budget <= 0) return timed_out;
    return transfer_ok;
}

enum class Reply { ok, state, chip };

// Steps shared by the three runners: synchronise, label, send, reply, time.
// The reply bytes are left in the exchange buffer.
int run_command(SerialPort& port, const char* label, const char* label_end,
                const std::string& command, PollBudget budget, Reply reply) {
    uint8_t* buffer = exchange_buffer();
    TransferResult r = wait_for_prompt(port, buffer, EXCHANGE_BUFFER_SIZE, budget);
    if (r != transfer_ok) {
        std::fputs(r == timed_out ? "Timeout synchronizing with device.\n"
                                  : "Error synchronizing with device.\n",
                   stderr);
        return 0;
    }
    std::printf("%s...%s", label, label_end);
    std::fflush(stdout);
    // Timing starts after the prompt wait, so the reported seconds cover only the send, the echo
    // and the reply.
    uint32_t start = link_tick();
    r = send_command(port, buffer, EXCHANGE_BUFFER_SIZE, command + LINE_END, budget);
    if (r == transfer_ok) {
        switch (reply) {
        case Reply::ok: r = expect_ok(port, buffer, EXCHANGE_BUFFER_SIZE, budget); break;
        case Reply::state: r = read_exact(port, buffer, EXCHANGE_BUFFER_SIZE, 1, budget); break;
        case Reply::chip:
            r = read_exact(port, buffer, EXCHANGE_BUFFER_SIZE, CHIP_SIZE, budget);
            break;
        }
    }
    if (r != transfer_ok) {
        std::puts(r == timed_out ? "timed out." : "failed.");
        std::fflush(stdout);
        return 0;
    }
    // Unsigned subtraction stays correct across one wrap of the millisecond tick; 1234 ms prints
    // as 1.234 seconds.
    uint32_t elapsed = link_tick() - start;
    std::printf("succeeded in %.3f seconds.\n", elapsed / 1000.0);
    std::fflush(stdout);
    return 1;
}

}  // namespace

// A pointer, so the clock can be swapped at run time; it starts as tick_ms.
uint32_t (*link_tick)() = tick_ms;

uint8_t* exchange_buffer() { return g_exchange; }

TransferResult read_exact(SerialPort& port, uint8_t* buffer, size_t size, size_t count,
                          PollBudget& budget) {
    // Refused before any read, so a count larger than the buffer never writes past it.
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
    // A do-while, so the port is written to at least once even when count is 0.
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
        // Tested only after a read that moved bytes, so an empty poll does not compare the same
        // tail again.
        if (got > 0 && have >= prompt_length &&
            std::memcmp(buffer + have - prompt_length, PROMPT, prompt_length) == 0)
            return transfer_ok;
    }
}

TransferResult read_and_compare(SerialPort& port, uint8_t* buffer, size_t size,
                                const void* expected, size_t count, PollBudget& budget) {
    TransferResult r = read_exact(port, buffer, size, count, budget);
    if (r != transfer_ok) return r;
    // A reply that arrives in full but differs is reported as port_error, the same as a failed
    // call.
    return std::memcmp(buffer, expected, count) == 0 ? transfer_ok : port_error;
}

TransferResult send_command(SerialPort& port, uint8_t* buffer, size_t size, const std::string& text,
                            PollBudget& budget) {
    // The final LF is not written, yet the echo read back is the whole text: "dh\r\n" goes out as
    // 3 bytes and 4 are expected back.
    TransferResult r = write_all(port, text.data(), text.size() - 1, budget);
    if (r != transfer_ok) return r;
    return read_and_compare(port, buffer, size, text.data(), text.size(), budget);
}

TransferResult send_raw(SerialPort& port, const std::string& text, PollBudget& budget) {
    return write_all(port, text.data(), text.size() - 1, budget);
}

TransferResult expect_ok(SerialPort& port, uint8_t* buffer, size_t size, PollBudget& budget) {
    return read_and_compare(port, buffer, size, "OK", 2, budget);
}

int run_simple_command(SerialPort& port, const char* label, const std::string& command,
                       PollBudget budget) {
    return run_command(port, label, "\t", command, budget, Reply::ok);
}

int run_state_command(SerialPort& port, const char* label, const std::string& command,
                      PollBudget budget, int& state) {
    if (!run_command(port, label, "\t", command, budget, Reply::state)) return 0;
    // Only the character '0' reads as 0; any other reply byte counts as 1.
    state = exchange_buffer()[0] == '0' ? 0 : 1;
    return 1;
}

int run_chip_command(SerialPort& port, const char* label, const std::string& command,
                     PollBudget budget, const std::string& output_path) {
    if (!run_command(port, label, "\t\t", command, budget, Reply::chip)) return 0;
    // Append mode, so successive chip commands that name the same path build one file, one chip
    // after another.
    std::FILE* file = std::fopen(output_path.c_str(), "ab");
    if (!file) {
        std::fputs("Could not open output file for writing.\n", stderr);
        return 0;
    }
    size_t written = std::fwrite(exchange_buffer(), 1, CHIP_SIZE, file);
    // The file is closed even after a short write, and a failing close counts as a write failure
    // too, since buffered bytes can be lost there.
    bool closed = std::fclose(file) == 0;
    if (written < CHIP_SIZE || !closed) {
        std::fputs("Could not write to output file.\n", stderr);
        return 0;
    }
    return 1;
}

}  // namespace brindle
