/*
 * Classifies the lines of a definition's command text and checks them before any is sent.
 * COMMAND_KINDS is an ordered table, and kind_of gives the first row whose prefix a line begins
 * with. check_commands splits the text with script_lines and refuses it at the first line holding
 * a NUL, too long before or after trimming, or of a refused kind. next_line and
 * trim_trailing_space read the text line by line into a fixed buffer.
 */
#include "command_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace brindle {

namespace {

// Order matters: any row must come before a shorter row whose prefix it starts with, and the empty
// prefix, which matches every line, must stay last.
const CommandKind COMMAND_KINDS[] = {
    // The board keeps its output mode; a listing would be taken for chip data.
    {monitor::ASCII_OUTPUT, Reply::ok, "chips are read as raw bytes.", true},
    // Two chips in one reply cannot be told from one chip and stray bytes.
    {monitor::DUMP_SIZED, Reply::chip, "dump each chip with dc, dl or dh.", true},
    {monitor::IO_READ, Reply::text, "Reading IO", false},
    {"i", Reply::ok, "Setting up IO", false},
    {"s", Reply::ok, "Setting up line", false},
    {"d", Reply::chip, "Dumping chip", false},
    {"", Reply::ok, "Working", false},
};

}  // namespace

const CommandKind& kind_of(const char* line) {
    for (const CommandKind& kind : COMMAND_KINDS)
        if (std::strncmp(line, kind.prefix, std::strlen(kind.prefix)) == 0) return kind;
    // Reached only if no row matched; it returns the last row.
    return COMMAND_KINDS[sizeof COMMAND_KINDS / sizeof COMMAND_KINDS[0] - 1];
}

std::vector<std::string> script_lines(const std::string& commands) {
    std::vector<std::string> lines;
    // A final line feed adds no empty line, and an empty text gives none: "a\n\nb" gives "a", "",
    // "b".
    for (size_t begin = 0; begin < commands.size();) {
        size_t end = commands.find('\n', begin);
        if (end == std::string::npos) end = commands.size();
        lines.push_back(commands.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

bool check_commands(const std::string& commands) {
    size_t number = 0;
    for (std::string& line : script_lines(commands)) {
        ++number;
        // A NUL would end the line early for next_line and the strlen-based trimming below, hiding
        // what follows it.
        if (line.find('\0') != std::string::npos) {
            std::fprintf(stderr, "Script line %zu holds a NUL character.\n", number);
            return false;
        }
        if (line.size() > MAX_SCRIPT_LINE) {
            std::fprintf(stderr, "Script line %zu is longer than %zu characters.\n", number,
                         MAX_SCRIPT_LINE);
            return false;
        }
        // Trims through the C string, then resize drops the cut tail, so the length check measures
        // the command without trailing blanks.
        trim_trailing_space(&line[0]);
        line.resize(std::strlen(line.c_str()));
        if (line.size() > MAX_COMMAND_LENGTH) {
            std::fprintf(stderr, "Script line %zu: command \"%s\" is longer than %zu characters.\n",
                         number, line.c_str(), MAX_COMMAND_LENGTH);
            return false;
        }
        const CommandKind& kind = kind_of(line.c_str());
        if (kind.refused) {
            std::fprintf(stderr, "Script line %zu: \"%s\" is not supported here; %s\n", number, line.c_str(),
                         kind.text);
            return false;
        }
    }
    return true;
}


bool next_line(char* buffer, size_t size, const char*& cursor) {
    // Copies up to size - 1 characters and stops after a line feed, so a longer line comes back in
    // pieces: with size 129, a 200-character line gives 128, then 72 and its line feed.
    if (*cursor == '\0') return false;
    size_t n = 0;
    while (n + 1 < size && *cursor != '\0') {
        char c = *cursor++;
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return true;
}

void trim_trailing_space(char* line) {
    // Works on the C string, so it stops at the first NUL; spaces, tabs, carriage returns and line
    // feeds at the end are all removed.
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) --n;
    line[n] = '\0';
}

}  // namespace brindle
