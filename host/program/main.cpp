// brindle: dumps a C64 cartridge through the Brindle monitor board, or
// updates the board's firmware.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include <lua.hpp>

#include "version.h"
#include "boards.h"
#include "collection.h"
#include "crt_image.h"
#include "dump.h"
#include "dump_output.h"
#include "dump_report.h"
#include "identify_run.h"
#include "known_dumps.h"
#include "output.h"
#include "output_names.h"
#include "platform.h"
#include "update.h"

namespace {

void print_banner() {
    std::puts("Brindle C64 cartridge dumper - Copyright (c) 2026 the Brindle developers. "
              "Free software: GNU GPL v3 or later.");
    std::puts("");
}

// What the command line sets.
struct Options {
    int timeout_s = 0;  // 0: not given; the default applies
    brindle::DumpSettings settings;
    std::string bootloader_port;
    bool update_mode = false, list_boards = false;
    enum class Identify { no, only, then_dump } identify = Identify::no;
    bool output_given = false;
    bool definition_given = false, size_given = false;  // -a and -i choose them
    bool plain = false;  // no status line, even on a terminal
    bool report = true;  // the report beside the dump
    std::vector<std::string> collection;  // -m, each time it is given
};

enum class Kind { flag, number, text };
enum class Section { none, options, admin };  // where the usage text lists it

// One row an option: a new option is a new row. Numbers are checked against
// [low, high]; out of range (or not a number) prints message and ends with 1.
struct OptionRow {
    char letter;
    Kind kind;
    int low, high;
    const char* message;
    void (*apply)(Options& o, const char* text, int number);
    Section section;
    const char* usage;  // its lines in the usage text
};

const OptionRow OPTIONS[] = {
    {'t', Kind::number, 1, INT_MAX, "Valid timeout values are positive integers.\n",
     [](Options& o, const char*, int n) { o.timeout_s = n; }, Section::options,
     "   -t <timeout>: Idle timeout in seconds (defaults to 60)\n"},
    {'s', Kind::number, 1, INT_MAX, "Valid size values are positive integers.\n",
     [](Options& o, const char*, int n) {
         o.settings.size_kb = n;
         o.size_given = true;
     },
     Section::options,
     "   -s <size>: Size of the cartridge in kilobytes (defaults to 8)\n"},
    {'l', Kind::number, 1, 255, "Valid slot indexes are positive 8-bit integers.\n",
     [](Options& o, const char*, int n) { o.settings.slot = n; }, Section::options,
     "   -l <slot>: Slot index to dump (defaults to 0)\n"},
    {'f', Kind::text, 0, 0, nullptr,
     [](Options& o, const char* v, int) {
         o.settings.definition_path = v;
         o.definition_given = true;
     },
     Section::options, "   -f <filename.lua>: Dumping definition filename (defaults to \"standard.lua\")\n"},
    {'o', Kind::text, 0, 0, nullptr,
     [](Options& o, const char* v, int) {
         o.settings.output_path = v;
         o.output_given = true;
     },
     Section::options,
     "   -o <filename.bin>: Output filename (defaults to \"output.bin\")\n"
     "      A name ending in .crt writes a VICE cartridge image instead of raw chips\n"},
    {'n', Kind::text, 0, 0, nullptr, [](Options& o, const char* v, int) { o.settings.crt_name = v; },
     Section::options, "   -n <name>: Cartridge name in a .crt (defaults to the output file's name)\n"},
    {'r', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.settings.verify = true; },
     Section::options, "   -r: Verify: read every chip until each byte has settled on one value\n"},
    {'p', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.plain = true; }, Section::options,
     "   -p: Plain output: no progress line at the bottom of the terminal\n"},
    {'c', Kind::text, 0, 0, nullptr, [](Options& o, const char* v, int) { o.settings.compare_path = v; },
     Section::options, "   -c <image>: Compare the dump with a known .bin or .crt image\n"},
    {'m', Kind::text, 0, 0, nullptr, [](Options& o, const char* v, int) { o.collection.push_back(v); },
     Section::options,
     "   -m <path>: Match the dump against known images: a folder of .crt, .bin, .zip and\n"
     "      .dat files, or one such file (give -m again for more)\n"},
    {'d', Kind::text, 0, 0, nullptr, [](Options& o, const char* v, int) { o.settings.dat_path = v; },
     Section::options, "   -d <file.dat>: Add the dump's chip checksums to a Logiqx DAT file (made if missing)\n"},
    {'x', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.report = false; }, Section::options,
     "   -x: No report: leave out the .txt beside the output that tells how the dump was made\n"},
    {'i', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.identify = Options::Identify::only; },
     Section::options,
     "   -i: Identify the cartridge: its type, size and the command line that dumps it\n"},
    {'a', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.identify = Options::Identify::then_dump; },
     Section::options,
     "   -a: Identify the cartridge, then dump it with the matching definition\n"
     "      (the output defaults to \"output.crt\")\n"},
    {'u', Kind::text, 0, 0, nullptr,
     [](Options& o, const char* v, int) {
         o.bootloader_port = v;
         o.update_mode = true;
     },
     Section::admin, "   -u <bootloader port>: Update the Brindle firmware\n"},
    // Listed in the manual page, not in the usage text.
    {'b', Kind::flag, 0, 0, nullptr, [](Options& o, const char*, int) { o.list_boards = true; }, Section::none,
     nullptr},
};

const OptionRow* find_option(char letter) {
    for (const OptionRow& row : OPTIONS)
        if (row.letter == letter) return &row;
    return nullptr;
}

void print_option_usage() {
    const struct {
        Section section;
        const char* heading;
    } sections[] = {{Section::options, "Options:"}, {Section::admin, "Admin tasks:"}};
    for (const auto& part : sections) {
        std::puts(part.heading);
        for (const OptionRow& row : OPTIONS)
            if (row.section == part.section) std::fputs(row.usage, stdout);
        std::puts("");
    }
}

void print_usage(const char* prog) {
    std::puts("Firmware version included: v" BRINDLE_VERSION_TEXT);
    std::puts("");
    std::puts("Licence:");
    std::puts("   brindle and the Brindle firmware are free software under the GNU General Public License,");
    std::puts("   version 3 or later; the board's design is under the CERN-OHL-S-2.0. There is NO WARRANTY.");
    std::puts("   The terms are in LICENSE (in share/doc/brindle, or in the Windows zip's folder).");
    std::puts("");
    std::puts("Acknowledgements:");
    std::puts("   " LUA_COPYRIGHT " (https://www.lua.org)");
    std::puts("   Icon artwork: a brindled cartridge drawn for Brindle by its developers; its source "
              "and credit are in share/doc/brindle/icon (the icon folder of the Windows zip).");
    std::puts("");
    std::puts("Usage:");
    std::printf("   %s [options] <communication port>\n", prog);
    std::puts("");
    print_option_usage();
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
    const char* digits = text + (*text == '+' || *text == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    long long v = std::strtoll(text, nullptr, 10);  // saturates at the long long range
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brindle;
    prepare_process();
    print_banner();
    const char* prog = argc > 0 ? argv[0] : "brindle";

    Options o;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const OptionRow* row = find_option(argv[i][1]);
        // Unknown options are passed over, as the tool has always done, so a
        // newer command line still runs what this version knows of it.
        if (!row) continue;
        if (row->kind == Kind::flag) {
            row->apply(o, nullptr, 0);
            continue;
        }
        if (i + 1 >= argc) {  // nothing left to be its value
            print_usage(prog);
            return 1;
        }
        const char* value = argv[++i];
        int number = 0;
        if (row->kind == Kind::number && (!read_int(value, number) || number < row->low || number > row->high)) {
            std::fputs(row->message, stderr);
            return 1;
        }
        row->apply(o, value, number);
    }
    if (o.list_boards) return print_boards(stdout) > 0 ? 0 : 1;
    if (i != argc - 1) {
        print_usage(prog);
        return 1;
    }
    const std::string port_name = argv[i];
    if (o.identify != Options::Identify::no && !o.update_mode && (o.definition_given || o.size_given)) {
        std::fprintf(stderr, "-%c finds the definition and the size itself: leave out -f and -s.\n",
                     o.identify == Options::Identify::only ? 'i' : 'a');
        return 1;
    }

    // A dump's output file is made now, before the board is touched, so no
    // other run can take the same name. A .crt is written whole at the end;
    // until then its chips go to a .bin beside it.
    DumpSettings& settings = o.settings;
    if (o.identify == Options::Identify::then_dump && !o.output_given) settings.output_path = "output.crt";
    const bool update_mode = o.update_mode, identify_only = o.identify == Options::Identify::only && !update_mode;
    const std::string& output_path = settings.output_path;
    const OutputNames names = output_names(output_path);
    const bool crt = !update_mode && !identify_only && names.crt;
    OutputFile output;
    for (const std::string& path : {output_path, crt ? names.temp : std::string()}) {
        if (!(update_mode || crt) || path.empty() || !path_exists(path)) continue;
        std::fprintf(stderr, "Output file \"%s\" exists.\n", path.c_str());
        return 1;
    }
    if (!update_mode && !identify_only && !output.create_exclusive(crt ? names.chips : output_path)) return 1;
    const int timeout_s = o.timeout_s == 0 ? DEFAULT_TIMEOUT_S : o.timeout_s;
    settings.timeout_s = timeout_s;
    settings.progress = !o.plain && stdout_is_terminal();

    // The report beside the dump: what is known before the run, then what
    // the run adds; written whatever the outcome.
    DumpRecord record;
    const bool reporting = o.report && !update_mode && !identify_only;
    if (reporting) record_run(record, argc, argv, port_name, output_path);
    settings.record = &record;
    auto finish = [&](int ok) {
        output.discard_if_empty();
        std::string written = output_path;
        if (ok && o.identify == Options::Identify::then_dump && !o.output_given && record.known) {
            written = name_after_title(output_path, record.known->title);
            if (written != output_path) record.add("Output named after the known cartridge", written);
        }
        if (reporting)
            write_report(report_path_for(written), record,
                         ok ? "ok" : "failed while " + record.stage + " (the messages on the screen say why)");
        return ok ? 0 : 1;
    };

    // -m's software lists are lists of known dumps beside the default one;
    // the rest is the collection.
    std::list<KnownDumps> lists;
    std::vector<std::string> collection_paths = o.collection;
    if (!update_mode) load_known_lists(collection_paths, lists, settings);
    Collection known;
    if (!update_mode && !collection_paths.empty()) {
        record.stage = "reading the collection (-m)";
        if (!load_collection(collection_paths, {settings.progress, default_index_path(), {output.path()}}, known))
            return finish(0);
        print_collection_summary(known);
        settings.known = &known;
    }

    record.stage = "opening the port";
    std::string reason;
    std::unique_ptr<SerialPort> port = open_serial_port(port_name, &reason);
    if (!port) {
        std::fprintf(stderr, "Unable to open port %s.\n%s\n", port_name.c_str(), reason.c_str());
        print_boards(stderr);
        return finish(0);
    }
    if (!port->configure(1)) {
        std::fprintf(stderr, "Unable to reconfigure port %s.\n", port_name.c_str());
        return finish(0);
    }
    int ok = 0;
    {
        Link link(*port);
        ok = update_mode                              ? update_firmware(link, o.bootloader_port, timeout_s)
             : o.identify == Options::Identify::no ? run_dump(link, settings, output)
                                                   : run_identify(link, port_name, settings, !identify_only, output);
    }
    port.reset();
    return finish(ok);
}
