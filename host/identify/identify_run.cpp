/*
 * Carries identification out over the board's link and acts on its result. PortProber turns each
 * Prober operation into a monitor command, after first switching the link to binary output and
 * releasing both selects. run_identify calls identify with it and lets known dumps settle the
 * result. It then prints and records the result and, when asked to dump, finds the shipped
 * definition by its cartridge_type line. It hands run_dump the chips identification has already
 * read, and dumps only a certain result.
 */
#include "identify_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cart_types.h"
#include "collection_match.h"
#include "command.h"
#include "definition.h"
#include "dump_report.h"
#include "known_dumps.h"
#include "known_settle.h"
#include "platform.h"

namespace brindle {

namespace {

// The monitor's command that releases a ROM select (drives it high).
std::string release(bool romh) { return select_line(romh, true).text(); }

}  // namespace

// Any outcome other than transfer_ok counts as the board not answering. The command is named on
// stderr, so a false from any operation has its reason printed, as identify's contract expects.
bool PortProber::command(const std::string& text, Reply reply, PollBudget budget) {
    if (link_.exchange(text, budget, reply) == transfer_ok) return true;
    std::fprintf(stderr, "The board did not answer \"%s\" during identification.\n", text.c_str());
    return false;
}

// Raw chips, and both selects high, whatever a terminal left behind.
bool PortProber::ready() {
    // ready_ is set only when all three commands succeed, so after a failure the next operation
    // tries them again; && stops at the first command that fails.
    if (ready_) return true;
    ready_ = command(monitor::BINARY_OUTPUT, Reply::ok, COMMAND_BUDGET) &&
             command(release(false), Reply::ok, COMMAND_BUDGET) && command(release(true), Reply::ok, COMMAND_BUDGET);
    return ready_;
}

bool PortProber::lines(int& game, int& exrom) {
    if (!ready() || !command(monitor::READ_GAME, Reply::state, COMMAND_BUDGET)) return false;
    // Only the reply's first byte is looked at: '0' is low and anything else high, giving the 1/0
    // that Prober::lines promises.
    game = link_.buffer()[0] != '0';
    if (!command(monitor::READ_EXROM, Reply::state, COMMAND_BUDGET)) return false;
    exrom = link_.buffer()[0] != '0';
    return true;
}

bool PortProber::chip(bool romh, std::vector<uint8_t>& bytes) {
    // A chip read waits on chip_budget_, the timeout in seconds times 1000, instead of
    // COMMAND_BUDGET.
    if (!ready() || !command(dump_select(romh).text(), Reply::chip, chip_budget_)) return false;
    // Releasing the select afterwards leaves both selects high, as Prober::chip requires; if the
    // release fails, the whole read fails.
    bytes.assign(link_.buffer(), link_.buffer() + CHIP_SIZE);
    return command(release(romh), Reply::ok, COMMAND_BUDGET);
}

bool PortProber::io(const IoOp& op) {
    return ready() && command(io_strobe(op.address, op.value).text(), Reply::ok, COMMAND_BUDGET);
}

bool PortProber::power_up_record(PowerUpRecord& record) {
    record = PowerUpRecord();
    if (!ready() || !command(monitor::POWER_UP_RECORD, Reply::text, COMMAND_BUDGET)) return false;
    // A firmware without the command answers nothing (or what it does with
    // an unknown line): no record.
    if (!parse_power_up_record(reinterpret_cast<const char*>(link_.buffer()), record)) record = PowerUpRecord();
    return true;
}

bool PortProber::io_read(uint16_t address, int& value) {
    value = -1;
    // Once a reply was not a byte, later reads skip the command and report -1 without making a
    // strobe.
    if (no_io_read_) return true;
    char text[24];
    std::snprintf(text, sizeof text, "%s 0x%04X", monitor::IO_READ, address);
    if (!ready() || !command(text, Reply::text, COMMAND_BUDGET)) return false;
    unsigned byte = 0;
    char end = 0;
    const char* reply = reinterpret_cast<const char*>(link_.buffer());
    // The reply must be exactly four characters: two hex digits, a carriage return and one more,
    // e.g. "3F\r" plus one gives 63. Anything else, such as an empty or error reply, marks the
    // command unsupported for the rest of the run.
    if (std::sscanf(reply, "%2x%c", &byte, &end) == 2 && end == '\r' && std::strlen(reply) == 4) value = static_cast<int>(byte);
    else no_io_read_ = true;
    return true;
}

std::string dump_command(const TypeRow& row, unsigned size_kb, const std::string& port) {
    std::string command = "brindle -f " + std::string(row.definition);
    // -s is added only for types whose table row takes a size, e.g. "brindle -f ocean_type_b.lua
    // -s 128 -o cartridge.crt" followed by the port.
    if (row.cart->takes_size) command += " -s " + std::to_string(size_kb);
    return command + " -o cartridge.crt " + port;
}

namespace {

std::string row_title(const TypeRow& row) { return std::to_string(row.type) + " (" + row.cart->name + ")"; }

}  // namespace

void print_identification(const Identification& result, const std::string& port) {
    std::puts("Evidence:");
    for (const std::string& line : result.evidence) std::printf("   %s\n", line.c_str());
    switch (result.confidence) {
    case Confidence::empty:
        std::puts("No cartridge found: /GAME and /EXROM are high and neither /ROML nor /ROMH answers.");
        std::puts("A freezer can come up switched off on a board that cannot reset it: unplug and replug the "
                  "board and try again.");
        break;
    case Confidence::unknown:
        std::puts("Not identified: the cartridge answers like none of the types brindle knows.");
        std::printf("Its lines and chips are above; to read what the lines show: brindle -f standard.lua -s 16 "
                    "-o cartridge.bin %s\n",
                    port.c_str());
        break;
    case Confidence::ambiguous: {
        std::puts("Type: ambiguous; the cartridge behaves like each of these:");
        for (const TypeRow* row : result.candidates)
            std::printf("   %s, %u KiB: %s\n      %s\n", row_title(*row).c_str(), row->sizes_kb.front(), row->hint,
                        dump_command(*row, row->sizes_kb.front(), port).c_str());
        std::puts("Confidence: ambiguous");
        std::puts("Their chips are read alike; choose by what the cartridge is (its label, what a C64 shows "
                  "with it) and run that line.");
        break;
    }
    case Confidence::certain:
    case Confidence::likely: {
        const TypeRow& row = *result.candidates.front();
        std::printf("Type: %s, %u KiB\n", row_title(row).c_str(), result.size_kb);
        std::printf("Confidence: %s\n", result.confidence == Confidence::certain ? "certain" : "likely");
        // A likely result with no doubts rests only on the lines and chips at power-up, so the
        // row's hint is what a person checks it by.
        if (result.confidence == Confidence::likely && result.doubts.empty())
            std::printf("Only its lines and chips at power-up point to it: %s.\n", row.hint);
        for (const std::string& doubt : result.doubts) std::printf("Not certain: %s.\n", doubt.c_str());
        std::printf("Dump it with: %s\n", dump_command(row, result.size_kb, port).c_str());
        break;
    }
    }
    // The counts are printed only when a chip was read.
    if (result.chips_read > 0)
        std::printf("Identification read %d chip%s and made %d strobe%s.\n", result.chips_read,
                    result.chips_read == 1 ? "" : "s", result.strobes, result.strobes == 1 ? "" : "s");
    if (result.power_cycle)
        std::puts("Identification left the cartridge switched in a way only a power cycle undoes: unplug and "
                  "replug the board before you use it again.");
    std::fflush(stdout);
}

std::string definition_for(const TypeRow& row) {
    // The installed definitions, as a bare -f name finds them.
    const std::string exe = executable_dir();
    // The installed share folder under the executable's parent is preferred; a definitions folder
    // beside the executable is used when that is not a directory. The error_code keeps the check
    // from throwing.
    std::string folder = exe + "/../share/brindle/definitions";
    std::error_code missing;
    if (!std::filesystem::is_directory(folder, missing)) folder = exe + "/definitions";
    const std::string line = "cartridge_type = " + std::to_string(row.type);
    std::vector<std::string> found;
    std::error_code error;
    // With the error_code form, an unreadable or missing folder gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".lua") continue;
        std::string text;
        if (!read_regular_file(entry.path().string(), MAX_DEFINITION_SIZE + 1, text)) continue;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            size_t end = at + line.size();
            // The text must stand on a line of its own, so "cartridge_type = 5" does not match
            // "cartridge_type = 55": the character after it is '5', not an end of line.
            bool own_line = (at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n' || text[end] == '\r');
            if (own_line) {
                found.push_back(entry.path().string());
                // One match is enough to list a file.
                break;
            }
        }
    }
    // When several files declare the type, the row's own definition wins; otherwise the first one
    // found is used, in directory order, which the filesystem leaves unspecified.
    for (const std::string& path : found)
        if (std::filesystem::path(path).filename() == row.definition) return path;
    if (!found.empty()) return found.front();
    std::fprintf(stderr, "No dumping definition in \"%s\" declares cartridge_type = %u (the shipped one is %s).\n",
                 folder.c_str(), row.type, row.definition);
    // An empty path tells run_identify to stop without dumping.
    return "";
}

namespace {

// The chips identification has read that the dump can take: the banks read
// for the size, where the type's banks lie as cartconv numbers them (8 KiB
// at $8000, or 16 KiB at $8000 and $A000), to be read again under -r where
// their reads leave a byte unsettled and the chip can still be read.
std::vector<HeldChip> held_chips(const TypeRow& row, const Identification& result) {
    std::vector<HeldChip> held;
    const Layout layout = row.cart->layout;
    // Only these layouts put banks at $8000 (and $A000) as cartconv numbers them; other types get
    // no held chips, and the dump reads everything itself.
    if (layout != Layout::banks_8k && layout != Layout::flash_8k && layout != Layout::banks_16k) return held;
    for (const Identification::BankChip& c : result.banks)
        held.push_back({static_cast<uint16_t>(c.bank), static_cast<uint16_t>(c.romh ? 0xA000 : 0x8000), c.reads,
                        c.rereadable, c.rereadable ? "identification's reads" : "the reads at power-up"});
    return held;
}

// Identification's result and evidence, for the report.
void record_identification(DumpRecord& record, const Identification& result) {
    // Indexed by the Confidence value, so this array must follow the enum's order.
    static const char* const confidence[] = {"certain", "likely", "ambiguous", "unknown", "empty"};
    std::string type;
    // Several candidates are joined, e.g. "19 (...) or 7 (...)".
    for (const TypeRow* row : result.candidates) type += (type.empty() ? "" : " or ") + row_title(*row);
    record.add("Identified", std::string(confidence[static_cast<int>(result.confidence)]) +
                                 (type.empty() ? "" : ": " + type) +
                                 (result.size_kb ? ", " + std::to_string(result.size_kb) + " KiB" : ""));
    for (const std::string& line : result.evidence) record.add("Evidence", line);
}

}  // namespace

int run_identify(Link& link, const std::string& port_name, const DumpSettings& settings, bool then_dump,
                 OutputFile& chip_file) {
    std::puts("Identifying the cartridge...");
    std::fflush(stdout);
    if (settings.record) settings.record->stage = "identifying the cartridge";
    PortProber prober(link, settings.timeout_s);
    Identification result;
    // False means the board stopped answering and the reason is already printed.
    if (!identify(prober, result)) return 0;
    // Known dumps and listed images may settle the result before it is printed, so the printout
    // and the dump decision both see the settled confidence.
    if (settings.known) settle_by_known(*settings.known, result);
    if (!settings.listed.empty()) settle_by_known(listed_as_images(settings.listed), result);
    print_identification(result, port_name);
    if (settings.record) record_identification(*settings.record, result);
    bool identified = result.confidence == Confidence::certain || result.confidence == Confidence::likely;
    // Without a dump, the bool gives 1 for certain or likely and 0 otherwise.
    if (!identified || !then_dump) return identified;
    // Only a certain result is dumped; a person who knows the cartridge is
    // of the likely type runs the command above.
    if (result.confidence != Confidence::certain) {
        if (settings.record) settings.record->stage = "identifying the cartridge: -a dumps only a certain result";
        std::puts("Nothing dumped: -a dumps only a certain result. If you know the cartridge is of this type, "
                  "run the command above.");
        std::fflush(stdout);
        return 0;
    }

    const TypeRow& row = *result.candidates.front();
    // Held chips let the dump reuse identification's reads, including a bank 0 that a one-way
    // switch has left unreadable.
    std::vector<HeldChip> held = held_chips(row, result);
    // A copy, so the caller's settings keep their own definition and size.
    DumpSettings chosen = settings;
    chosen.definition_path = definition_for(row);
    if (chosen.definition_path.empty()) return 0;
    chosen.size_kb = static_cast<int>(result.size_kb);
    if (!run_dump(link, chosen, chip_file, held)) return 0;
    // A known dump whose hardware type equals the row's type confirms the identification after the
    // dump succeeds.
    if (settings.record && settings.record->known && settings.record->known->hardware_type == static_cast<int>(row.type)) {
        std::printf("The dump is %s, of the type identified: that confirms the identification.\n",
                    listed_title(*settings.record->known).c_str());
        settings.record->add("Identification confirmed", "by the known dump " + listed_title(*settings.record->known));
        std::fflush(stdout);
    }
    return 1;
}

}  // namespace brindle
