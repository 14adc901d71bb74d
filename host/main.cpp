// brindle: dumps a C64 cartridge through the Brindle monitor board, or
// updates the board's firmware.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "../firmware/version.h"
#include "boards.h"
#include "crt_image.h"
#include "dump.h"
#include "dump_output.h"
#include "output.h"
#include "platform.h"
#include "update.h"

namespace {

void print_banner() {
    std::puts("Brindle C64 cartridge dumper - Copyright (c) 2026 the Brindle developers. "
              "All rights reserved.");
    std::puts("");
}

// The COM6 port in the examples is only shown as a sample; the real port is the last argument.
void print_usage(const char* prog) {
    std::printf("Firmware version included: v%d.%d.%d\n", BRINDLE_VERSION_MAJOR,
                BRINDLE_VERSION_MINOR, BRINDLE_VERSION_PATCH);
    std::puts("");
    std::puts("Acknowledgements:");
    std::puts("   " LUA_COPYRIGHT " (https://www.lua.org)");
    std::puts("   Icon artwork: a brindled cartridge drawn for Brindle by its developers; its source "
              "and credit are in share/doc/brindle/icon (the icon folder of the Windows zip).");
    std::puts("");
    std::puts("Usage:");
    std::printf("   %s [options] <communication port>\n", prog);
    std::puts("");
    std::puts("Options:");
    std::puts("   -t <timeout>: Idle timeout in seconds (defaults to 60)");
    std::puts("   -s <size>: Size of the cartridge in kilobytes (defaults to 8)");
    std::puts("   -l <slot>: Slot index to dump (defaults to 0)");
    std::puts("   -f <filename.lua>: Dumping definition filename (defaults to \"standard.lua\")");
    std::puts("   -o <filename.bin>: Output filename (defaults to \"output.bin\")");
    std::puts("      A name ending in .crt writes a VICE cartridge image instead of raw chips");
    std::puts("   -n <name>: Cartridge name in a .crt (defaults to the output file's name)");
    std::puts("   -r: Verify: read every chip again until two reads in a row agree");
    std::puts("   -c <image>: Compare the dump with a known .bin or .crt image");
    std::puts("");
    std::puts("Admin tasks:");
    std::puts("   -u <bootloader port>: Update the Brindle firmware");
    std::puts("");
    std::puts("Examples:");
    const char* port = "COM6";
    std::printf("   %s -o \"Diagnostic Cart Test ROM 1.bin\" %s\n", prog, port);
    std::printf("   %s -f ar5.lua -o \"Action Replay VI.bin\" %s\n", prog, port);
    std::printf("   %s -f ocean_type_a.lua -s 256 -o \"Robocop 2.bin\" %s\n", prog, port);
    std::printf("   %s -f ocean_type_b.lua -s 128 -o \"Navy Seals.bin\" %s\n", prog, port);
}

// Reads a decimal integer as "%d" does (leading white space, a sign, digits;
// anything after the digits is ignored), saturating at the int range. False
// when the text does not begin with a number.
bool read_int(const char* text, int& value) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // At most one sign is skipped, so "-5" and "+5" pass while "--5", "-" and "x1" are rejected
    // before strtoll runs.
    const char* digits = text + (*text == '+' || *text == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    long long v = std::strtoll(text, nullptr, 10);  // saturates at the long long range
    // For example, "99999999999" gives INT_MAX, which the option's range check may then reject.
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

// low and high are inclusive bounds. message goes to standard error when a value falls outside
// them or does not begin with a number.
struct NumberOption {
    char letter;
    int low, high;
    const char* message;
};

const NumberOption NUMBER_OPTIONS[] = {
    {'t', 1, INT_MAX, "Valid timeout values are positive integers.\n"},
    {'s', 1, INT_MAX, "Valid size values are positive integers.\n"},
    {'l', 1, 255, "Valid slot indexes are positive 8-bit integers.\n"},
};

}  // namespace

int main(int argc, char** argv) {
    using namespace brindle;
    prepare_process();
    print_banner();
    const char* prog = argc > 0 ? argv[0] : "brindle";

    int timeout_s = 0;
    DumpSettings settings;
    std::string bootloader_port;
    bool update_mode = false, list_boards = false;

    int i = 1;
    // Options end at the first argument not starting with '-'. Only the second character is looked
    // at, so "-tx" acts as "-t", and an unknown letter is ignored.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        char letter = argv[i][1];
        if (letter == 'b') list_boards = true;
        if (letter == 'r') settings.verify = true;
        bool takes_value = letter == 't' || letter == 's' || letter == 'l' || letter == 'f' ||
                           letter == 'o' || letter == 'u' || letter == 'c' || letter == 'n';
        if (!takes_value) continue;
        if (i + 1 >= argc) {  // nothing left to be its value
            print_usage(prog);
            return 1;
        }
        // The next argument is always taken as the value, even if it begins with '-'.
        const char* value = argv[++i];
        for (const NumberOption& option : NUMBER_OPTIONS) {
            if (option.letter != letter) continue;
            int number = 0;
            if (!read_int(value, number) || number < option.low || number > option.high) {
                std::fputs(option.message, stderr);
                return 1;
            }
            (letter == 't' ? timeout_s : letter == 's' ? settings.size_kb : settings.slot) = number;
        }
        if (letter == 'f') settings.definition_path = value;
        if (letter == 'o') settings.output_path = value;
        if (letter == 'c') settings.compare_path = value;
        if (letter == 'n') settings.crt_name = value;
        if (letter == 'u') {
            bootloader_port = value;
            update_mode = true;
        }
    }
    // Listing boards ends the run before any port is required; the exit status is 0 only when
    // print_boards returns more than zero.
    if (list_boards) return print_boards(stdout) > 0 ? 0 : 1;
    // Exactly one argument must remain after the options: the port name.
    if (i != argc - 1) {
        print_usage(prog);
        return 1;
    }
    const std::string port_name = argv[i];

    // A dump's output file is made now, before the board is touched, so no
    // other run can take the same name. A .crt is written whole at the end;
    // until then its chips go to a .bin beside it.
    const std::string& output_path = settings.output_path;
    const bool crt = !update_mode && is_crt_path(output_path);
    OutputFile output;
    // A .crt is checked here because create_exclusive works on the partial .bin beside it, not on
    // the .crt name itself.
    if ((update_mode || crt) && path_exists(output_path)) {
        std::fprintf(stderr, "Output file \"%s\" exists.\n", output_path.c_str());
        return 1;
    }
    // In update mode no output file is created; a failed create ends the run with 1 before any
    // port is opened.
    if (!update_mode && !output.create_exclusive(crt ? partial_path_for(output_path) : output_path)) return 1;
    // 0 can only mean -t was not given, since the parser accepts 1 and up.
    if (timeout_s == 0) timeout_s = 60;
    settings.timeout_s = timeout_s;

    std::string reason;
    std::unique_ptr<SerialPort> port = open_serial_port(port_name, &reason);
    if (!port) {
        std::fprintf(stderr, "Unable to open port %s.\n%s\n", port_name.c_str(), reason.c_str());
        // Lists the boards found on standard error so that a wrong port name can be corrected.
        print_boards(stderr);
        return 1;
    }
    // Each later read or write poll then waits at most 1 ms.
    if (!port->configure(1)) {
        std::fprintf(stderr, "Unable to reconfigure port %s.\n", port_name.c_str());
        return 1;
    }
    int ok = update_mode ? update_firmware(*port, bootloader_port, timeout_s)
                         : run_dump(*port, settings, output);
    port.reset();
    output.discard_if_empty();
    // A nonzero result from the update or dump becomes exit status 0; a zero result becomes 1.
    return ok ? 0 : 1;
}
