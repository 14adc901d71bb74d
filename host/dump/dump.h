// The dump run: the monitor commands of a definition carried out one by one,
// each chip read (and read again when verifying) into the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link.h"
#include "output.h"

namespace brindle {

// Seconds a chip (or a firmware update) may wait for the board when -t is
// not given.
constexpr int DEFAULT_TIMEOUT_S = 60;

struct Collection;
struct DumpRecord;
struct KnownDumps;

struct DumpSettings {
    std::string definition_path = "standard.lua";
    std::string output_path = "output.bin";  // a .crt extension asks for a VICE image
    int size_kb = 8, slot = 0, timeout_s = DEFAULT_TIMEOUT_S;
    bool verify = false;        // read every chip until each byte has read the same twice
    bool progress = false;      // a status line at the bottom of the terminal
    std::string compare_path;   // a known image to compare the dump with
    std::string crt_name;       // the .crt header's name; empty: the output's stem
    const Collection* known = nullptr;  // -m: known images to match the dump against
    std::string dat_path;       // -d: the DAT file the dump is added to
    std::vector<const KnownDumps*> listed;  // the lists of known dumps every dump is matched against
    DumpRecord* record = nullptr;        // the facts for the report beside the dump
};

// A chip read before the run (by identification): the run takes it from
// these reads instead of asking the board, and verifies it as if it had made
// them itself, reading it again from the board where it can (a chip that
// identification switched past for good shows again only after a power
// cycle).
struct HeldChip {
    uint16_t bank, address;  // its place, as the definition gives it
    std::vector<std::vector<uint8_t>> reads;
    bool rereadable;
    const char* from;  // where the reads come from, for the progress line
};

// Each chip goes to chip_file, which the caller has created: the output
// file, or for a .crt output the .bin beside it (OutputNames::chips).
int run_dump(Link& link, const DumpSettings& settings, OutputFile& chip_file,
             const std::vector<HeldChip>& held = {});

}  // namespace brindle
