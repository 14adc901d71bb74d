// Dumping definitions: a user's Lua body wrapped in a fixed template and
// run in a Lua state of its own, giving the monitor commands of a dump and
// what the definition tells for a .crt. The only user of Lua besides main.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace brindle {

constexpr long MAX_DEFINITION_SIZE = 4096;
// A definition file is read in pieces of at most this many characters.
constexpr size_t DEFINITION_PIECE = 127;

// The whole script for a definition's text: template, indented body, epilogue.
std::string assemble_script(const std::string& definition, int size_kb, int slot, int game,
                            int exrom);

// What a definition tells beyond its commands, for .crt images: the VICE
// hardware type, and each chip's bank, load address and size as given to
// dump_chip (keyed by the chip command's line in the command text). Values
// that are missing or not whole numbers read as -1.
constexpr long long CARTRIDGE_TYPE_UNSET = -1, CARTRIDGE_TYPE_INVALID = -2;
struct RawPlace {
    long long bank = -1, address = -1, size_kb = -1;
};
struct ChipFacts {
    long long cartridge_type = CARTRIDGE_TYPE_UNSET;
    std::map<size_t, RawPlace> chips;
};

// The memory a definition's Lua state may take.
constexpr size_t MAX_SCRIPT_MEMORY = size_t{64} << 20;
// The Lua instructions a definition may run: well beyond what listing the
// commands of the largest cartridge takes (some 10^5), reached in a second
// or so by a loop that never ends.
constexpr long MAX_SCRIPT_INSTRUCTIONS = 100'000'000;

// Where a definition's lines stand in its script, so that messages name
// lines of the file.
struct ScriptSource {
    std::string name = "script";  // the file as messages name it
    int first_line = 1;           // the script line that is the file's line 1
    int lines = 1 << 30;          // how many lines the file has
};

// Runs a script in a fresh Lua state and gives back the command text that
// entry_point returns, whole. 1 on success; otherwise 0 and Lua's message,
// with its line numbers counted in the file. Prints nothing.
// When facts is given, it gets what the definition tells for .crt images.
int run_script(const std::string& script, std::string& commands, std::string& error,
               const ScriptSource& source = ScriptSource(), ChipFacts* facts = nullptr);

// Finds the definition file: the path as given, or for a bare file name not
// found in the working directory, the same name among the shipped definitions.
std::string locate_definition(const std::string& definition_path);

// Reads, assembles and runs a definition. 1 and the command text, or 0 after
// printing the failure.
int run_definition(const std::string& definition_path, int size_kb, int slot, int game, int exrom,
                   std::string& commands, ChipFacts* facts = nullptr);

}  // namespace brindle
