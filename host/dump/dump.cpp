#include "dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "collection_match.h"
#include "command.h"
#include "command_text.h"
#include "cart_types.h"
#include "dat_file.h"
#include "compare.h"
#include "definition.h"
#include "dump_output.h"
#include "dump_report.h"
#include "known_dumps.h"
#include "line_checks.h"
#include "progress.h"
#include "verify.h"

namespace brindle {

namespace {

// The chip the reads agree on, into chip: 1, and in note the bytes that
// needed more reads (empty when none did); 0 after printing why there is none.
int settle_chip(const ChipReads& reads, ChipReads::State state, size_t number, std::vector<uint8_t>& chip,
                std::string& note) {
    if (state != ChipReads::State::agreed) {
        std::puts("failed.");
        std::fflush(stdout);
        if (state == ChipReads::State::conflict) {
            ChipReads::Conflict c = reads.conflict();
            std::fprintf(stderr, "chip %zu: the byte at $%04zX read $%02X and $%02X three times each in %d reads.\n", number,
                         c.at, c.first, c.second, reads.reads());
        } else {
            size_t count = reads.undecided();
            std::fprintf(stderr, "chip %zu: after %d reads, %zu byte%s never settled on one value, first at $%04zX.\n",
                         number, reads.reads(), count, count == 1 ? "" : "s", reads.first_undecided());
        }
        return 0;
    }
    chip = reads.agreed();
    size_t count = reads.unsettled_at_two();
    if (count > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "chip %zu: %zu byte%s differed between reads, first at $%04zX; each settled on one value "
                      "after %d reads",
                      number, count, count == 1 ? "" : "s", reads.first_unsettled_at_two(), reads.reads());
        note = text;
    }
    return 1;
}

// Ends a chip's open progress line: the time of a read from the board, or
// where a held chip came from.
void end_chip_line(Link& link, const HeldChip* held, bool from_board, uint32_t elapsed) {
    if (from_board) link.end_succeeded(elapsed);
    else std::printf("taken from %s.\n", held->from);
}

// Reads the chip a chip command selects into chip, or takes it from held
// reads of it (not asked for). Verified: the command goes out (again) while
// some byte has not settled (ChipReads), unless a held chip
// cannot be read again. 1 with the last progress line left open (from_board
// tells how it ends), and in note the bytes that needed more reads (empty
// when none did); 0 after printing why.
int read_chip(Link& link, const char* label, const std::string& command, PollBudget budget, bool verify,
              size_t number, const HeldChip* held, std::vector<uint8_t>& chip, uint32_t& elapsed, std::string& note,
              bool& from_board, int& reads_made) {
    note.clear();
    from_board = false;
    ChipReads reads(CHIP_SIZE);
    struct Count {
        ChipReads& reads;
        int& made;
        ~Count() { made = reads.reads(); }
    } count{reads, reads_made};
    const uint8_t* read = link.buffer();
    if (held) {
        std::printf("%s...\t\t", label);
        for (const std::vector<uint8_t>& r : held->reads) reads.add(r.data());
        chip = reads.state() == ChipReads::State::agreed ? reads.agreed() : held->reads.front();
    } else {
        if (!link.run_chip_read(label, "\t\t", command, budget, elapsed)) return 0;
        from_board = true;
        chip.assign(read, read + CHIP_SIZE);
        reads.add(read);
    }
    if (!verify) return 1;
    auto read_again = [&]() -> const uint8_t* {
        end_chip_line(link, held, from_board, elapsed);
        if (!link.run_chip_read("Verifying chip", "\t", command, budget, elapsed)) return nullptr;
        from_board = true;
        return read;
    };
    if ((!held || held->rereadable) && !read_until_agreed(reads, ReadUntil::agreed, read_again)) return 0;
    if (settle_chip(reads, reads.state(), number, chip, note)) return 1;
    if (held && !held->rereadable)
        std::fprintf(stderr, "chip %zu was read at power-up; it shows again only after the board is unplugged and "
                             "replugged.\n", number);
    return 0;
}

// The selects and the bank switches as the commands leave them, for the
// checks of the lines: which select each chip was read with, and the I/O
// writes made before it.
class ChipSelects {
public:
    void follow(const char* line) {
        const Command command = parse_command(line);
        switch (command.op) {
        case Command::Op::set_roml: roml_ = command.value == 0; break;
        case Command::Op::set_romh: romh_ = command.value == 0; break;
        case Command::Op::io:
            if (command.value < 0) break;  // a read strobe
            writes_[command.address] = static_cast<uint8_t>(command.value);
            last_io_ = command.address;
            break;
        default: break;
        }
    }
    // A chip command: "dl" and "dh" select their chip, "dc" reads what the
    // selects leave.
    void chip(const char* line) {
        const Command::Op op = parse_command(line).op;
        bool romh = op == Command::Op::dump_upper || (op == Command::Op::dump_chip && romh_ && !roml_);
        std::string bank;
        for (auto [address, value] : writes_) bank += std::to_string(address) + "=" + std::to_string(value) + " ";
        chips_.push_back({nullptr, romh, false, bank, last_io_});
    }
    // The chips, pointing into the dump's bytes.
    std::vector<CheckedChip> checked(const std::vector<uint8_t>& bytes, const std::vector<ChipPlace>& places) {
        for (size_t i = 0; i < chips_.size() && (i + 1) * CHIP_SIZE <= bytes.size(); ++i) {
            chips_[i].bytes = bytes.data() + i * CHIP_SIZE;
            chips_[i].four_kb = places.size() == chips_.size() && places[i].size == CHIP_SIZE / 2;
        }
        return chips_;
    }

private:
    bool roml_ = false, romh_ = false;
    std::map<uint16_t, uint8_t> writes_;
    uint16_t last_io_ = 0;
    std::vector<CheckedChip> chips_;
};

const HeldChip* held_chip(const std::vector<HeldChip>& held, const std::vector<ChipPlace>& places, size_t index) {
    if (index >= places.size()) return nullptr;
    for (const HeldChip& h : held)
        if (h.bank == places[index].bank && h.address == places[index].address) return &h;
    return nullptr;
}

}  // namespace

int run_dump(Link& link, const DumpSettings& settings, OutputFile& chip_file, const std::vector<HeldChip>& held) {
    DumpRecord unrecorded;
    DumpRecord& record = settings.record ? *settings.record : unrecorded;
    record.stage = "reading the image to compare with (-c)";
    KnownImage known;
    if (!settings.compare_path.empty() && !load_known_image(settings.compare_path, known)) return 0;

    record.stage = "reading /GAME and /EXROM";
    int game = 1, exrom = 1;
    if (!link.run_state("Reading GAME  state", monitor::READ_GAME, COMMAND_BUDGET, game)) return 0;
    if (!link.run_state("Reading EXROM state", monitor::READ_EXROM, COMMAND_BUDGET, exrom)) return 0;
    std::printf("GAME: %c, EXROM: %c.\n", game ? 'H' : 'L', exrom ? 'H' : 'L');
    std::fflush(stdout);
    record_start(record, settings, game, exrom);
    record.stage = "running the definition";

    std::string commands;
    ChipFacts facts;
    if (!run_definition(settings.definition_path, settings.size_kb, settings.slot, game, exrom, commands, &facts))
        return 0;
    std::printf("Executing Lua script \"%s\".\n", settings.definition_path.c_str());
    std::fflush(stdout);
    if (!check_commands(commands)) return 0;

    record.stage = "checking the definition's commands";
    const OutputNames names = output_names(settings.output_path, settings.crt_name);
    const bool crt = names.crt;
    CrtPlan plan;
    // Held chips are found by their places.
    const bool need_places = crt || known.is_crt || !held.empty();
    if (!place_chips(commands, facts, crt, need_places, settings.definition_path, plan.places)) return 0;
    plan.hardware_type = static_cast<int>(facts.cartridge_type);
    plan.name = names.crt_name;

    DumpOutput output(names, chip_file);
    // The definition's command list tells how many chips the run reads.
    std::unique_ptr<ProgressLine> progress;
    if (settings.progress) {
        size_t chips = 0;
        for (const std::string& command : script_lines(commands)) {
            const CommandKind& kind = kind_of(command.c_str());
            chips += !kind.refused && kind.reply == Reply::chip;
        }
        progress = std::make_unique<ProgressLine>(link, chips, terminal_columns());
    }
    const PollBudget chip_budget = static_cast<PollBudget>(settings.timeout_s) * 1000;
    char line[MAX_SCRIPT_LINE + 2];
    const char* cursor = commands.c_str();
    std::vector<uint8_t> chip;
    ChipSelects selects;
    bool ok = true, binary = false;
    while (ok && next_line(line, sizeof line, cursor)) {
        trim_trailing_space(line);
        const CommandKind& kind = kind_of(line);
        if (kind.reply == Reply::ok) {
            selects.follow(line);
            ok = link.run_simple(kind.text, line, COMMAND_BUDGET);
            continue;
        }
        if (kind.reply == Reply::text) {
            ok = link.run_byte(kind.text, line, COMMAND_BUDGET);
            continue;
        }
        // The board keeps its output mode while the port is closed: a
        // terminal may have left it listing chips as hex text.
        if (!binary) {
            ok = binary = link.run_simple("Setting up binary output", monitor::BINARY_OUTPUT, COMMAND_BUDGET);
            if (!ok) break;
        }
        uint32_t elapsed = 0;
        std::string note;
        const size_t number = output.chip_count() + 1;
        const HeldChip* kept = held_chip(held, plan.places, output.chip_count());
        bool from_board = false;
        int reads = 0;
        record.stage = "reading chip " + std::to_string(number);
        ok = read_chip(link, kind.text, line, chip_budget, settings.verify, number, kept, chip, elapsed, note,
                       from_board, reads);
        {
            std::string fact = std::to_string(reads) + " (\"" + line + "\")";
            if (kept) fact += std::string(", taken from ") + kept->from;
            record.add("Chip " + std::to_string(number) + " reads", fact);
            if (!note.empty()) record.add("Chip " + std::to_string(number) + " more reads", note);
        }
        if (!ok) break;
        // A 4 KiB chip shows twice in the 8 KiB the board reads: two halves
        // that differ are more than 4 KiB, whose upper half the image would lose.
        const size_t index = number - 1;
        if (index < plan.places.size() && plan.places[index].size == CHIP_SIZE / 2 &&
            !std::equal(chip.begin(), chip.begin() + CHIP_SIZE / 2, chip.begin() + CHIP_SIZE / 2)) {
            std::puts("failed.");
            std::fprintf(stderr,
                         "chip %zu: the definition gives it 4 KiB, but its two halves differ (first at $%04zX): the "
                         "chip holds 8 KiB, and 4 KiB of it would be lost. Is the size (-s) right?\n",
                         number,
                         static_cast<size_t>(std::mismatch(chip.begin(), chip.begin() + CHIP_SIZE / 2,
                                                           chip.begin() + CHIP_SIZE / 2).first - chip.begin()));
            ok = false;
            break;
        }
        // "succeeded" only once the chip is on the disk.
        ok = output.add_chip(chip.data());
        if (!ok) {
            std::puts("failed.");
            break;
        }
        selects.chip(line);
        if (progress) progress->chip_done();
        end_chip_line(link, kept, from_board, elapsed);
        if (!note.empty()) std::puts(note.c_str());
        std::fflush(stdout);
    }
    if (!ok) {
        output.report_kept();
        return 0;
    }
    if (output.chip_count() == 0) {
        std::printf("\"%s\" listed no chip to dump; nothing was written.\n", settings.definition_path.c_str());
        std::fflush(stdout);
    }
    record.stage = "writing the output";
    if (!output.finish(plan, crt)) return 0;
    record.stage = "checking the dump";
    // A line broken for good reads the same every time: the bytes show it.
    const CartType* cart = cart_type(plan.hardware_type);
    CheckScope scope;
    scope.blank_chips = !(cart && cart->crt.omit_empty);
    std::vector<LineFinding> findings = check_lines(selects.checked(output.chips(), plan.places), scope);
    size_t rom = output.chips().size();
    if (plan.places.size() == output.chip_count()) {
        rom = 0;
        for (const ChipPlace& place : plan.places) rom += place.size;
    }
    for (LineFinding& f : check_size(static_cast<unsigned>(settings.size_kb), rom, game, exrom)) findings.push_back(f);
    const bool broken = report_findings(findings, settings.output_path, !settings.compare_path.empty());
    for (const LineFinding& f : findings) record.add(f.failure ? "Broken line" : "Line warning", f.text);
    if (findings.empty()) record.add("Line checks", "nothing found");
    const int type = plan.hardware_type >= 0 && plan.places.size() == output.chip_count() ? plan.hardware_type : -1;
    record_checksums(record, output.chips(), plan.places, settings.output_path);
    if (output.chip_count() > 0) report_listed(settings.listed, type, output.chips(), settings.verify, record);
    if (settings.known && output.chip_count() > 0) {
        size_t matches = report_known(*settings.known, type, output.chips(), plan.places);
        record.add("Collection", matches ? "matches " + std::to_string(matches) + " known image" + (matches == 1 ? "" : "s")
                                         : "no known image matches");
    }
    // The header the dump gives, when the definition tells the type.
    bool same = true;
    if (!settings.compare_path.empty()) {
        std::unique_ptr<CrtContents> made;
        if (crt_type_known(plan.hardware_type) && plan.places.size() == output.chip_count())
            made = std::make_unique<CrtContents>(crt_from_dump(plan.hardware_type, plan.name, output.chips(), plan.places));
        same = compare_dump(known, output.chips(), plan.places, made.get());
    }
    // A DAT lists good dumps: one this run found broken, or other than the
    // image it was compared with, stays out. A DAT that cannot take the dump
    // fails the run.
    bool listed = true;
    if (!settings.dat_path.empty() && output.chip_count() > 0) {
        if (broken || !same) {
            std::fprintf(stderr, "The dump is left out of the DAT file \"%s\": %s.\n", settings.dat_path.c_str(),
                         broken ? "a line of the cartridge is broken"
                                : ("it differs from \"" + settings.compare_path + "\"").c_str());
        } else {
            listed = add_to_dat(settings.dat_path, plan.name, type, output.chips(), plan.places);
        }
    }
    return !broken && same && listed;
}

}  // namespace brindle
