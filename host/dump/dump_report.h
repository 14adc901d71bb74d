// The report written beside every dump ("<output>.txt"): how the dump was
// made and what it holds, one "Key: value" line per fact, for people and
// scripts alike. A failed run leaves its report too, saying where it failed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crt_image.h"

namespace brindle {

struct DumpSettings;
struct ListedCartridge;

struct DumpRecord {
    std::vector<std::pair<std::string, std::string>> facts;  // in the order they were learnt
    std::string stage;  // what the run was doing; a failed run's report names it
    // The listed cartridge the dump matched whole, as its own type; null when none.
    const ListedCartridge* known = nullptr;

    void add(const std::string& key, const std::string& value) { facts.emplace_back(key, value); }
};

// "out.crt" gives "out.crt.txt".
std::string report_path_for(const std::string& output_path);

// The time now in UTC, as ISO 8601: "2026-12-15T03:40:00Z".
std::string utc_time_now();

// The command line as one line, each argument quoted where a shell would
// need it.
std::string command_line_text(int argc, const char* const* argv);

// The facts of a file's checksums under key: "<key> CRC32", "<key> MD5",
// "<key> SHA-1".
void add_checksums(DumpRecord& record, const std::string& key, const std::vector<uint8_t>& bytes);

// What a run records first: the date, the versions, the command line, the
// port and the output.
void record_run(DumpRecord& record, int argc, const char* const* argv, const std::string& port,
                const std::string& output_path);
// What a dump records once the lines are read: /GAME and /EXROM, the size
// and slot, the definition's path (as found) and SHA-1.
void record_start(DumpRecord& record, const DumpSettings& settings, int game, int exrom);
// The checksums of what the dump wrote: the ROM as a .bin, each chip (8 KiB
// as read, placed by places when there are as many), the output file as it
// is on the disk.
void record_checksums(DumpRecord& record, const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places,
                      const std::string& output_path);

// Writes the report whole under a temporary name, then gives it path
// (replacing the report of an earlier run of that output). result: "ok", or
// why the run failed. False after printing why it could not.
bool write_report(const std::string& path, const DumpRecord& record, const std::string& result);

// A file name made of a title that every system takes: letters, digits and
// a few marks kept, anything else a "_", no trailing dot or space, no name
// Windows keeps for a device; "cartridge" for a title with nothing left.
std::string safe_file_name(const std::string& title);

// -a without -o: the dump made as made takes the known title (a safe file
// name, ".crt"), never over a file already there ("Title (2).crt"). Gives
// the name the dump has now.
std::string name_after_title(const std::string& made, const std::string& title);

}  // namespace brindle
