// The report written beside every dump ("<output>.txt"): how the dump was
// made and what it holds, one "Key: value" line per fact, for people and
// scripts alike. A failed run leaves its report too, saying where it failed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brindle {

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

// Writes the report whole under a temporary name, then gives it path
// (replacing the report of an earlier run of that output). result: "ok", or
// why the run failed. False after printing why it could not.
bool write_report(const std::string& path, const DumpRecord& record, const std::string& result);

// A file name made of a title that every system takes: letters, digits and
// a few marks kept, anything else a "_", no trailing dot or space, no name
// Windows keeps for a device; "cartridge" for a title with nothing left.
std::string safe_file_name(const std::string& title);

}  // namespace brindle
