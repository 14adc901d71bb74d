// The monitor through the guest's cdc_acm driver, as a terminal program
// meets it: the greeting on opening, the echo of a command and its reply,
// the help text, and the greeting again when the port is closed and opened
// at once (DTR falls and rises through the driver). Prints each failure;
// exits 1 when there was one.
#include <cstdio>
#include <string>

#include "monitor_text.h"
#include "virtual_board.h"

using testsupport::BANNER;
using testsupport::HELP;
using testsupport::PROMPT;
using testsupport::Terminal;
using testsupport::VERSION_REPLY;

namespace {

int failures = 0;

void expect(const std::string& what, const std::string& got, const std::string& wanted) {
    if (got == wanted) return;
    std::printf("monitor_check: %s: got \"%s\", wanted \"%s\"\n", what.c_str(), got.c_str(), wanted.c_str());
    ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port = argc > 1 ? argv[1] : "/dev/ttyACM0";
    for (int round = 0; round < 3; ++round) {
        Terminal terminal(port);
        if (!terminal.is_open()) {
            std::printf("monitor_check: cannot open %s\n", port.c_str());
            return 1;
        }
        expect("greeting on opening " + std::to_string(round), terminal.read_to_prompt(), BANNER + PROMPT);
        if (round == 0) {
            expect("v", terminal.ask("v"), "v\r\n" + VERSION_REPLY + PROMPT);
            expect("?", terminal.ask("?"), "?\r\n" + HELP + PROMPT);
        }
    }
    return failures ? 1 : 0;
}
