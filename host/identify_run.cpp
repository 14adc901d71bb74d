/*
 * Drives the board over a serial port with short text commands so identification can read the GAME
 * and EXROM lines, dump /ROML or /ROMH and make I/O accesses. run_identify then identifies the
 * cartridge, prints the result and, when asked and the result is certain or likely, dumps it using
 * the definition and size identification chose.
 */
#include "identify_run.h"

#include <cstdio>
#include <cstring>

namespace brindle {

// Any transfer other than transfer_ok is reported on stderr and returns false, so each && chain
// stops at the first failing command.
bool PortProber::command(const std::string& text, Reply reply, PollBudget budget) {
    if (exchange_command(port_, text, budget, reply) == transfer_ok) return true;
    std::fprintf(stderr, "The board did not answer \"%s\" during identification.\n", text.c_str());
    return false;
}

// Raw chips, and both selects high, whatever a terminal left behind.
bool PortProber::ready() {
    // Only success is cached, so a failed setup is attempted again on the next call.
    if (ready_) return true;
    ready_ = command("mb", Reply::ok, COMMAND_BUDGET) && command("sl 1", Reply::ok, COMMAND_BUDGET) &&
             command("sh 1", Reply::ok, COMMAND_BUDGET);
    return ready_;
}

bool PortProber::lines(int& game, int& exrom) {
    if (!ready() || !command("rg", Reply::state, COMMAND_BUDGET)) return false;
    // A reply whose first character is '0' reads as low (0); any other character reads as high
    // (1).
    game = exchange_buffer()[0] != '0';
    if (!command("re", Reply::state, COMMAND_BUDGET)) return false;
    exrom = exchange_buffer()[0] != '0';
    return true;
}

bool PortProber::chip(bool romh, std::vector<uint8_t>& bytes) {
    if (!ready() || !command(romh ? "dh" : "dl", Reply::chip, chip_budget_)) return false;
    bytes.assign(exchange_buffer(), exchange_buffer() + CHIP_SIZE);
    // Sets the read select high again, as ready() left it, so later reads start from the same
    // state.
    return command(romh ? "sh 1" : "sl 1", Reply::ok, COMMAND_BUDGET);
}

bool PortProber::io(const IoOp& op) {
    char text[24];
    // A negative value means an access without a written value.
    if (op.value < 0) std::snprintf(text, sizeof text, "io 0x%04X", op.address);
    else std::snprintf(text, sizeof text, "io 0x%04X 0x%02X", op.address, op.value);
    return ready() && command(text, Reply::ok, COMMAND_BUDGET);
}

int run_identify(SerialPort& port, const std::string& port_name, const DumpSettings& settings, bool then_dump,
                 OutputFile& chip_file) {
    std::puts("Identifying the cartridge...");
    std::fflush(stdout);
    PortProber prober(port, settings.timeout_s);
    Identification result;
    if (!identify(prober, result)) return 0;
    print_identification(result, port_name);
    bool identified = result.confidence == Confidence::certain || result.confidence == Confidence::likely;
    // Returns 1 only when the result is certain or likely; without then_dump, nothing is dumped.
    if (!identified || !then_dump) return identified;

    const TypeRow& row = *result.candidates.front();
    // A bank switch that only a power cycle undoes has hidden bank 0 since
    // power-up: its chips come from the reads made then.
    std::vector<HeldChip> held;
    // The held chips are bank 0 at $8000 (power_up[0]) and at $A000 (power_up[1]).
    if (row.bank_read && result.power_cycle)
        for (int romh : {0, 1})
            held.push_back({0, static_cast<uint16_t>(romh ? 0xA000 : 0x8000), result.power_up[romh]});
    DumpSettings chosen = settings;
    chosen.definition_path = definition_for(row);
    if (chosen.definition_path.empty()) return 0;
    chosen.size_kb = static_cast<int>(result.size_kb);
    return run_dump(port, chosen, chip_file, held);
}

}  // namespace brindle
