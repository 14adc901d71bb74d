/*
 * Builds the facts of a dump's report and writes them out. record_run and record_start add what
 * the run was given, record_checksums adds what it wrote, each as a key and value appended in
 * order to a DumpRecord. write_report turns the facts into "Key: value" lines under a temporary
 * name, then replaces the report. The file also makes file names from a cartridge title, and
 * renames a made dump after its known title without taking a name that already exists.
 */
#include "dump_report.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "version.h"
#include "checksum.h"
#include "definition.h"
#include "dump.h"
#include "link.h"
#include "platform.h"

namespace brindle {

std::string report_path_for(const std::string& output_path) { return output_path + ".txt"; }

std::string utc_time_now() {
    std::time_t now = std::time(nullptr);
    const std::tm* parts = std::gmtime(&now);
    char text[32];
    // A null from gmtime or a zero from strftime both give "unknown".
    if (!parts || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts)) return "unknown";
    return text;
}

std::string command_line_text(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // An argument stays bare only when it is nonempty and made of letters, digits and the
        // listed marks. Anything else, the empty argument included, is wrapped in double quotes
        // with its quotes and backslashes escaped; for example, my file.crt becomes "my file.crt"
        // in quotes.
        const bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                 "0123456789-_./:=+,@%") == std::string::npos;
        if (!plain) {
            std::string quoted = "\"";
            for (char c : arg) {
                if (c == '"' || c == '\\') quoted += '\\';
                // Line breaks become spaces, so the command line stays on the report's one line.
                quoted += c == '\n' || c == '\r' ? ' ' : c;
            }
            arg = quoted + "\"";
        }
        line += (i ? " " : "") + arg;
    }
    return line;
}

void add_checksums(DumpRecord& record, const std::string& key, const std::vector<uint8_t>& bytes) {
    Checksums sums = checksums_of(bytes);
    // MD5 comes from a call of its own; an empty MD5 or SHA-1 is recorded as "not available",
    // while CRC32 is recorded as given.
    const std::string md5 = md5_of(bytes);
    record.add(key + " CRC32", sums.crc32);
    record.add(key + " MD5", md5.empty() ? "not available" : md5);
    record.add(key + " SHA-1", sums.sha1.empty() ? "not available" : sums.sha1);
}

void record_run(DumpRecord& record, int argc, const char* const* argv, const std::string& port,
                const std::string& output_path) {
    record.add("Date", utc_time_now());
    record.add("Brindle", BRINDLE_VERSION_TEXT);
    record.add("Firmware carried", BRINDLE_VERSION_TEXT);
    record.add("Command line", command_line_text(argc, argv));
    record.add("Port", port);
    record.add("Output", output_path);
}

void record_start(DumpRecord& record, const DumpSettings& settings, int game, int exrom) {
    // A nonzero level is recorded as H and zero as L.
    record.add("GAME", game ? "H" : "L");
    record.add("EXROM", exrom ? "H" : "L");
    record.add("Size", std::to_string(settings.size_kb) + " KiB");
    record.add("Slot", std::to_string(settings.slot));
    const std::string located = locate_definition(settings.definition_path);
    record.add("Definition", located);
    std::string text;
    // When the definition cannot be read within one byte past MAX_DEFINITION_SIZE, no SHA-1 line
    // is added at all.
    if (read_regular_file(located, static_cast<size_t>(MAX_DEFINITION_SIZE) + 1, text)) {
        Checksums sums = checksums_of(std::vector<uint8_t>(text.begin(), text.end()));
        record.add("Definition SHA-1", sums.sha1.empty() ? "not available" : sums.sha1);
    }
}

void record_checksums(DumpRecord& record, const std::vector<uint8_t>& chips, const std::vector<ChipPlace>& places,
                      const std::string& output_path) {
    const size_t count = chips.size() / CHIP_SIZE;
    if (count == 0) return;
    // Places are used only when there is exactly one per chip; otherwise the ROM is all the chips
    // joined, and each chip is its 8 KiB as read.
    const bool placed = places.size() == count;
    add_checksums(record, "ROM as .bin", placed ? rom_bytes(chips, places) : chips);
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes = placed ? placed_bytes(chips, i, places[i])
                                            : std::vector<uint8_t>(chips.begin() + static_cast<long>(i * CHIP_SIZE),
                                                                   chips.begin() + static_cast<long>((i + 1) * CHIP_SIZE));
        add_checksums(record, "Chip " + std::to_string(i + 1), bytes);
    }
    std::string file;
    // The output is summed as read back from the disk, so for a .crt the sums cover the whole
    // image file; a file that cannot be read adds no line.
    if (read_regular_file(output_path, MAX_IMAGE_SIZE, file))
        add_checksums(record, "Output file", std::vector<uint8_t>(file.begin(), file.end()));
}

bool write_report(const std::string& path, const DumpRecord& record, const std::string& result) {
    std::string text;
    // Each fact becomes one line in the order it was added, and the Result line comes last.
    for (const auto& [key, value] : record.facts) {
        // One fact a line, whatever a value holds.
        std::string one = value;
        for (char& c : one)
            if (c == '\n' || c == '\r') c = ' ';
        text += key + ": " + one + "\n";
    }
    text += "Result: " + result + "\n";
    // The temporary name is fixed, so a leftover from a stopped run makes creation report that it
    // exists, and no report is written until it is removed.
    const std::string temp = path + ".tmp";
    std::unique_ptr<NewFile> file;
    std::string reason;
    CreateResult created = create_new_file(temp, file, &reason);
    if (created != CreateResult::created) {
        std::fprintf(stderr, "The report was not written to \"%s\": %s\n", temp.c_str(),
                     created == CreateResult::exists ? "it exists (a run that was stopped: remove it)." : reason.c_str());
        return false;
    }
    remove_on_interrupt(temp);
    bool written = file->append(text.data(), text.size());
    if (!written) reason = last_system_error();
    file.reset();
    // replace_file gives the report its path even when an earlier report is there.
    bool placed = written && replace_file(temp, path, reason);
    keep_on_interrupt(temp);
    if (!placed) {
        remove_file(temp);
        std::fprintf(stderr, "The report was not written to \"%s\": %s\n", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

std::string safe_file_name(const std::string& title) {
    std::string name;
    // Characters outside the kept set become "_", and a run of them folds to one. Example:
    // "Ghosts: Goblins" becomes "Ghosts_ Goblins".
    for (unsigned char c : title) {
        const bool kept = std::isalnum(c) || std::strchr(" -_.,()[]&+!'", c);
        if (!kept && !name.empty() && name.back() == '_') continue;
        name += kept && c < 0x80 ? static_cast<char>(c) : '_';
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '_')) name.pop_back();
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
    // The name is capped at 100 characters.
    if (name.size() > 100) name.resize(100);
    if (name.empty()) return "cartridge";
    // Windows' device names, with or without an extension.
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = false;
    for (const char* d : devices) device = device || stem == d;
    // COM or LPT followed by one digit, such as "com1", is a device name too; any device name gets
    // a leading "_".
    if ((stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         std::isdigit(static_cast<unsigned char>(stem[3]))))
        device = true;
    return device ? "_" + name : name;
}

std::string name_after_title(const std::string& made, const std::string& title) {
    const std::string stem = safe_file_name(title);
    // Tries "Title.crt", then "Title (2).crt" up to "Title (99).crt", skipping names that exist. A
    // failed rename, or all 99 names taken, leaves the dump under the name it was made with.
    for (int n = 1; n < 100; ++n) {
        const std::string name = stem + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".crt";
        if (path_exists(name)) continue;
        std::string reason;
        if (!rename_new_file(made, name, reason)) {
            std::fprintf(stderr, "The dump keeps the name \"%s\": \"%s\" could not be given (%s).\n", made.c_str(),
                         name.c_str(), reason.c_str());
            return made;
        }
        std::printf("Named the dump after the known cartridge: \"%s\".\n", name.c_str());
        std::fflush(stdout);
        return name;
    }
    return made;
}

}  // namespace brindle
