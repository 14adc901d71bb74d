// brindle-vboard: the virtual board as a serial port that any program can
// open.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "crt.h"
#include "models/registry.h"
#include "pty_bridge.h"
#include "usbredir_bridge.h"

namespace {

// Set from the signal handler and read by the bridge's serve loop, which returns once it is true;
// main then goes on to report timing faults and write the flash.
std::atomic<bool> stop{false};

// Only sets the flag, so SIGINT and SIGTERM end the serve loop and let main's cleanup run: the
// bridges' destructors remove their socket or symlink.
void on_signal(int) { stop = true; }

// The synopsis; each option's help lines are in its row below.
const char SYNOPSIS[] =
    "usage: brindle-vboard [--firmware FILE.elf] [--cart FILE.crt | --no-cart]\n"
    "                      --link PATH [--boot-link PATH] | --usbredir SOCKET\n"
    "                      [--flash-out FILE] [--fast] [--stats]\n"
    "                      [--rw-tied-low] [--flaky RATE [--seed N]] [--fault FAULT]...\n"
    "                      [--timing PROFILE] [--rom-ns N] [--counter-edge EDGE]\n";

// The firmware installed beside the program (lib/brindle of its prefix),
// else the one of the build that made it.
std::string default_firmware() {
    // readlink does not add a terminating NUL, so the path is built from its returned length n;
    // one byte is kept back.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        // Drops the program's file name: /usr/bin/brindle-vboard leaves /usr/bin, giving
        // /usr/bin/../lib/brindle/brindle32u4.elf.
        dir.erase(dir.rfind('/'));
        std::string installed = dir + "/../lib/brindle/brindle32u4.elf";
        if (access(installed.c_str(), R_OK) == 0) return installed;
    }
    // Reached when readlink fails or the installed file cannot be read.
    return BRINDLE_DEFAULT_FIRMWARE;
}

// What the command line sets.
struct Settings {
    // An empty string means the option was not given; seed "1", timing "worst" and counter_edge
    // "falling" are the defaults the help text names.
    std::string firmware = default_firmware(), cart, link, boot_link, usbredir, flash_out;
    std::string flaky, seed = "1";
    std::string timing = "worst", rom_ns, counter_edge = "falling";
    bool no_cart = false, fast = false, stats = false, rw_tied_low = false;
    std::vector<std::string> faults;
};

// One row an option: a new option is a new row. An option sets either a
// text (from the argument after it), a flag, or adds to a list (each time
// it is given).
struct OptionRow {
    // main tries list first, then text, then flag: --fault is the only row with neither text nor
    // flag.
    const char* name;
    std::string Settings::*text;
    bool Settings::*flag;
    // Rows with an empty help, such as --no-cart and --seed, print nothing: another row's help
    // describes them.
    const char* help;  // its lines in the usage text, after the synopsis
    std::vector<std::string> Settings::*list = nullptr;
};

// The help is printed in this order.
const OptionRow OPTIONS[] = {
    {"--firmware", &Settings::firmware, nullptr,
     "  --firmware  monitor firmware to run (default: the one installed or built with\n"
     "              this program)\n"},
    {"--cart", &Settings::cart, nullptr,
     "  --cart      cartridge image in VICE .crt form; --no-cart leaves the slot empty\n"},
    {"--no-cart", nullptr, &Settings::no_cart, ""},
    {"--link", &Settings::link, nullptr,
     "  --link      symlink to create for the board's serial port (removed on exit)\n"},
    {"--boot-link", &Settings::boot_link, nullptr,
     "  --boot-link symlink for the bootloader's port, there while the board is in its\n"
     "              bootloader (after the monitor's \"j\"); avrdude -c avr109 talks to it\n"},
    {"--usbredir", &Settings::usbredir, nullptr,
     "  --usbredir  instead of a serial port, offer the board's USB device on a unix\n"
     "              socket at SOCKET (removed on exit) to QEMU's usb-redir device:\n"
     "              the guest's kernel is the board's host\n"},
    {"--flash-out", &Settings::flash_out, nullptr,
     "  --flash-out on exit, write the flash contents below the bootloader to FILE\n"},
    {"--fast", nullptr, &Settings::fast,
     "  --fast      run the simulation as fast as it goes instead of in real time\n"},
    {"--stats", nullptr, &Settings::stats,
     "  --stats     tell, at each close of the port, how long it was open and how\n"
     "              deep the firmware's stack has reached since it started\n"},
    {"--rw-tied-low", nullptr, &Settings::rw_tied_low,
     "  --rw-tied-low  the cartridge's R/W held low, as on a board without the wire\n"
     "              to PE6: every cycle is a write cycle\n"},
    {"--flaky", &Settings::flaky, nullptr,
     "  --flaky     a bad contact: each sampled byte reads with one data line flipped\n"
     "              with probability RATE (0 to 1); --seed picks the faults (default 1)\n"},
    {"--seed", &Settings::seed, nullptr, ""},
    {"--fault", nullptr, nullptr,
     "  --fault     a line broken for good, as a bad joint or a dirty contact breaks\n"
     "              it (repeatable): LINE=low or LINE=high (stuck), LINE=open (no\n"
     "              contact), or D3+D4 (two data lines bridged: the low one wins).\n"
     "              D0-D7 and A0-A12: low, high, open; /ROML, /ROMH, /IO1, /IO2,\n"
     "              R/W: open (never arrives); /GAME, /EXROM: low, high\n",
     &Settings::faults},
    {"--timing", &Settings::timing, nullptr,
     "  --timing    how long the board's parts take: worst (the default: the counter\n"
     "              at 85 degrees, a 450 ns ROM), typical (a 150 ns ROM), or ideal\n"
     "              (no part takes time, a read sees a pin as it is: for comparison)\n"},
    {"--rom-ns", &Settings::rom_ns, nullptr,
     "  --rom-ns    the cartridge ROM's access time in ns, instead of the profile's\n"},
    {"--counter-edge", &Settings::counter_edge, nullptr,
     "  --counter-edge  the edge of its clock the address counter counts on: falling\n"
     "              (the 74HC4040, the default) or rising\n"},
};

void print_usage(std::FILE* to) {
    std::fputs(SYNOPSIS, to);
    for (const OptionRow& row : OPTIONS) std::fputs(row.help, to);
}

// Only the exact name matches, so a "--name=value" form is not accepted and yields nullptr, which
// main turns into the usage text.
const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& row : OPTIONS)
        if (name == row.name) return &row;
    return nullptr;
}

// Returns the exit status so callers can write return fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "brindle-vboard: %s\n", message.c_str());
    return 1;
}

// The whole text as a number, or false.
template <typename T>
bool number(const std::string& text, T& value) {
    // used counts the characters parsed: "12ms" parses as 12 with used 2, so the trailing text
    // makes the result false.
    size_t used = 0;
    try {
        if constexpr (std::is_floating_point_v<T>) value = std::stod(text, &used);
        else value = std::stoul(text, &used);
    } catch (const std::exception&) {
        // Reached for an empty or non-numeric text (invalid_argument) and for a value out of range
        // (out_of_range).
        return false;
    }
    return used == text.size();
}

// A name from a file as it may reach a terminal: what is not printable ASCII
// (escape codes included) as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped as well, so the output is unambiguous: an input "\x41" prints
        // as "\x5Cx41", and an ESC byte as "\x1B".
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        // Room for the four characters of "\xNN" and the NUL.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Settings o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --help ends the run at once, wherever it stands among the other options.
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        const OptionRow* row = find_option(arg);
        // An option that takes an argument but comes last is a usage error, like an unknown
        // option.
        if (!row || ((row->text || row->list) && i + 1 >= argc)) {
            print_usage(stderr);
            return 1;
        }
        // A repeated text option keeps its last value; a list option keeps every value.
        if (row->list) (o.*row->list).push_back(argv[++i]);
        else if (row->text) o.*row->text = argv[++i];
        else o.*row->flag = true;
    }
    const std::string &firmware = o.firmware, &cart = o.cart, &link = o.link, &flaky = o.flaky;
    double flaky_rate = 0;
    unsigned long flaky_seed = 0;
    // link.empty() == usbredir.empty() holds when both or neither are given, so exactly one of
    // --link and --usbredir is required. An absent --flaky counts as rate 0; a NaN rate fails both
    // comparisons and is rejected.
    if (link.empty() == o.usbredir.empty() || (o.no_cart && !cart.empty()) || !number(flaky.empty() ? "0" : flaky, flaky_rate) ||
        !(flaky_rate >= 0 && flaky_rate <= 1) || !number(o.seed, flaky_seed)) {
        print_usage(stderr);
        return 1;
    }
    vboard::PortTiming timing;
    // An unknown profile name yields no value and ends the run with the names that are accepted.
    if (auto parts = vboard::part_times(o.timing)) timing.parts = *parts;
    else return fail("no timing profile \"" + o.timing + "\": worst, typical or ideal");
    unsigned long rom_ns = 0;
    if (!o.rom_ns.empty()) {
        // The bound keeps the cast to uint32_t below exact.
        if (!number(o.rom_ns, rom_ns) || rom_ns > 100000) return fail("--rom-ns takes a time in ns, 0 to 100000");
        timing.parts.rom = static_cast<uint32_t>(rom_ns);
    }
    std::vector<vboard::LineFault> faults;
    for (const std::string& text : o.faults) {
        std::string why;
        std::optional<vboard::LineFault> fault = vboard::parse_fault(text, why);
        // The argument came from the command line, so it is escaped before it reaches the
        // terminal; why holds parse_fault's reason.
        if (!fault) return fail("--fault " + printable(text) + ": " + why);
        faults.push_back(*fault);
    }
    // "falling" leaves timing's counter edge as PortTiming sets it.
    if (o.counter_edge == "rising") timing.counter_edge = vboard::CounterEdge::rising;
    else if (o.counter_edge != "falling") return fail("--counter-edge takes falling or rising");
    // Catches exceptions from reading the cartridge and from building the board or a bridge, such
    // as a socket path that is already taken, and reports them through fail.
    try {
        std::unique_ptr<vboard::Cartridge> cartridge;
        std::string described = "empty slot";
        if (!cart.empty()) {
            std::string warning;
            vboard::CrtContents image = vboard::read_crt(cart, &warning);
            // A warning does not stop the run; the image is used as it was read.
            if (!warning.empty())
                std::fprintf(stderr, "brindle-vboard: warning: %s: %s, as VICE does\n", printable(cart).c_str(),
                             warning.c_str());
            cartridge = vboard::make_cartridge(image);
            described = "\"" + printable(image.name) + "\" (type " + std::to_string(image.hardware_type) + ")";
        }
        vboard::Board board(firmware, std::move(cartridge),
                            o.rw_tied_low ? vboard::RwWiring::tied_low : vboard::RwWiring::pe6, timing);
        board.port().set_flaky(flaky_rate, static_cast<uint32_t>(flaky_seed));
        for (const vboard::LineFault& fault : faults) board.port().add_fault(fault);
        // Installed only once the board exists; until then a signal ends the process in the
        // default way.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        if (!o.usbredir.empty()) {
            // The peer's kernel enumerates the board when it connects.
            vboard::UsbRedirBridge bridge(board, o.usbredir);
            // The socket already listens while the firmware attaches; if the firmware does not
            // attach, the early return destroys the bridge, which removes the socket.
            if (!board.wait_attached(1000)) return fail("the firmware did not come up on USB");
            std::printf("Virtual board on usb-redir socket %s, cartridge: %s\n", o.usbredir.c_str(), described.c_str());
            std::fflush(stdout);
            // Returns when stop is set; without --fast, simulated time follows the wall clock.
            bridge.serve(stop, !o.fast);
        } else {
            vboard::PtyBridge bridge(board, link, o.boot_link);
            bridge.report_sessions(o.stats);
            // Plugged in a while ago: enumerated, and the monitor past its
            // start-up pause, before the port is announced.
            if (!board.plug_in()) return fail("the firmware did not come up on USB");
            std::printf("Virtual board on %s (%s), cartridge: %s\n", link.c_str(), bridge.device().c_str(),
                        described.c_str());
            std::fflush(stdout);
            bridge.serve(stop, !o.fast);
        }
        // What the cartridge's latches would have missed.
        for (const vboard::TimingFault& f : board.port().faults())
            std::fprintf(stderr, "brindle-vboard: at %.3f ms: %s\n", static_cast<double>(f.cycle) / vboard::CYCLES_PER_MS,
                         f.what.c_str());
        if (!o.flash_out.empty()) {
            // Only the flash below BOOTLOADER_START is written, as the --flash-out help says.
            std::vector<uint8_t> flash = board.mcu().flash(vboard::BOOTLOADER_START);
            std::FILE* out = std::fopen(o.flash_out.c_str(), "wb");
            // A file that cannot be opened or a short write ends the run with status 1.
            if (!out || std::fwrite(flash.data(), 1, flash.size(), out) != flash.size()) return fail("cannot write " + o.flash_out);
            std::fclose(out);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Reached after a stop signal, with the bridge already destroyed.
    return 0;
}
