// The monitor command exchange: byte transfers under a poll budget, and the
// three command runners that carry one monitor command each from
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

// The one buffer that every prompt wait, echo, reply and chip is read into.
uint8_t* exchange_buffer();

// The clock the runners time commands with; tests replace it.
extern uint32_t (*link_tick)();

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

// One command without a progress line; the reply (the state character or
// the chip) stays in the exchange buffer.
TransferResult exchange_command(SerialPort& port, const std::string& command, PollBudget budget, Reply reply);

// Runners: 1 for success, 0 for failure (reported on the console).
int run_simple_command(SerialPort& port, const char* label, const std::string& command,
                       PollBudget budget);
int run_state_command(SerialPort& port, const char* label, const std::string& command,
                      PollBudget budget, int& state);
// A chip command whose chip (checked as above) stays in the exchange buffer.
// On success the progress line is left open for end_succeeded; a failure has
// ended it.
// A command answered with a byte in hex ("ir"): its progress line shows
// the byte, or says that the board's firmware gave none.
int run_byte_command(SerialPort& port, const char* label, const std::string& command, PollBudget budget);
int run_chip_read(SerialPort& port, const char* label, const char* label_end, const std::string& command,
                  PollBudget budget, uint32_t& elapsed);
void end_succeeded(uint32_t elapsed);

// Told around every chip read, while the read's progress line is open (the
// cursor after open_line): a status line may be drawn below it meanwhile.
class ChipReadWatcher {
public:
    virtual ~ChipReadWatcher() = default;
    virtual void read_started(const std::string& open_line) = 0;
    // Before anything more is printed.
    virtual void read_ended() = 0;
};
extern ChipReadWatcher* chip_read_watcher;

}  // namespace brindle
