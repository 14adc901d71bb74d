// The console's wording of the link's progress lines: the label, then how
// the command ended.
#include <cstdio>

#include "link.h"

namespace brindle {

namespace {

// Writes progress lines to stdout and synchronisation failures to stderr, flushing after each
// piece so that an open progress line shows while the command runs; elapsed milliseconds print as
// seconds, so 1234 becomes 1.234.
class ConsoleReporter : public LinkReporter {
public:
    void sync_failed(TransferResult r) override {
        std::fputs(r == timed_out ? "Timeout synchronizing with device.\n" : "Error synchronizing with device.\n",
                   stderr);
    }
    void command_started(const char* label, const char* label_end) override {
        std::printf("%s...%s", label, label_end);
        std::fflush(stdout);
    }
    void command_failed(TransferResult r) override {
        std::puts(r == timed_out ? "timed out." : "failed.");
        std::fflush(stdout);
    }
    void command_succeeded(uint32_t elapsed) override {
        std::printf("succeeded in %.3f seconds.\n", elapsed / 1000.0);
        std::fflush(stdout);
    }
    void byte_read(int value, uint32_t elapsed) override {
        if (value >= 0)
            std::printf("$%02X in %.3f seconds.\n", static_cast<unsigned>(value), elapsed / 1000.0);
        else
            std::puts("no value: the board's firmware cannot read the I/O area (update it).");
        std::fflush(stdout);
    }
};

}  // namespace

LinkReporter& console_reporter() {
    // A function-local static: it is built on first use, and every caller gets the same object.
    static ConsoleReporter reporter;
    return reporter;
}

}  // namespace brindle
