// The command text a definition gives: its lines, the kind of monitor
// command each is, and the checks made before anything goes to the board.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "link.h"

namespace brindle {

// Longest line the dump run accepts from the command text, line feed not
// counted; its line buffer holds that, the line feed and a NUL.
constexpr size_t MAX_SCRIPT_LINE = 127;

// What a script line is, by how it begins: the first row whose prefix the
// line starts with. A new kind of command is a new row.
struct CommandKind {
    const char* prefix;  // "" matches every line
    Reply reply;         // what the board answers it with
    const char* text;    // its progress label; for a refused line, why
    bool refused;        // never sent
};

const CommandKind& kind_of(const char* line);

// The command text's lines, without their line feeds; line N is at N - 1.
std::vector<std::string> script_lines(const std::string& commands);

// Refuses, before anything goes to the device, a command text whose lines
// would be split, not fit the runners, or store misaligned data. False
// after printing why.
bool check_commands(const std::string& commands);

// Next line of the command text into buffer (at most size - 1 characters,
// the line feed included when it fits); false when the text is exhausted.
bool next_line(char* buffer, size_t size, const char*& cursor);
void trim_trailing_space(char* line);

}  // namespace brindle
