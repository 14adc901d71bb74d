// Identification on the board: the probes carried out as monitor commands
// without progress lines, and the runs behind brindle's identify options.
#pragma once

#include <string>

#include "dump.h"
#include "identify.h"
#include "link.h"

namespace brindle {

// The board's operations as monitor commands: rg/re, dl/dh (each followed by
// releasing its select), io.
class PortProber : public Prober {
public:
    PortProber(Link& link, int timeout_s) : link_(link), chip_budget_(static_cast<PollBudget>(timeout_s) * 1000) {}
    bool lines(int& game, int& exrom) override;
    bool chip(bool romh, std::vector<uint8_t>& bytes) override;
    bool io(const IoOp& op) override;
    bool power_up_record(PowerUpRecord& record) override;
    bool io_read(uint16_t address, int& value) override;

private:
    bool command(const std::string& text, Reply reply, PollBudget budget);
    bool ready();

    Link& link_;
    PollBudget chip_budget_;
    bool ready_ = false;
    bool no_io_read_ = false;  // the firmware answered the I/O read command with nothing
};

// The command line that dumps a row's cartridge of this size.
std::string dump_command(const TypeRow& row, unsigned size_kb, const std::string& port);

// Prints the result for the user: type, size, confidence, evidence, the
// command that dumps it, or the candidates and how to choose.
void print_identification(const Identification& result, const std::string& port);

// The shipped definition for a row: the file in the definitions folder
// that declares its cartridge_type, the row's own when several do. Empty
// after printing why when none is there.
std::string definition_for(const TypeRow& row);

// Identifies the cartridge and prints the result; with then_dump, dumps it
// with the matching shipped definition and the size found (settings as for
// any dump; their definition and size are replaced). 1 when identified (and
// dumped), 0 otherwise.
int run_identify(Link& link, const std::string& port_name, const DumpSettings& settings, bool then_dump,
                 OutputFile& chip_file);

}  // namespace brindle
