#include "dump.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

namespace brindle {

namespace {

// Placed ahead of the definition; its four %d take size_kb, slot, game, exrom.
const char SCRIPT_TEMPLATE[] =
    "t = {}\n"
    "\n"
    "size_kb = %d\n"
    "slot = %d\n"
    "game = %d\n"
    "exrom = %d\n"
    "\n"
    "function assert_roml ()\n"
    "  table.insert(t, \"sl 0\")\n"
    "end\n"
    "\n"
    "function deassert_roml ()\n"
    "  table.insert(t, \"sl 1\")\n"
    "end\n"
    "\n"
    "function assert_romh ()\n"
    "  table.insert(t, \"sh 0\")\n"
    "end\n"
    "\n"
    "function deassert_romh ()\n"
    "  table.insert(t, \"sh 1\")\n"
    "end\n"
    "\n"
    "function dump_chip ()\n"
    "  table.insert(t, \"dc\")\n"
    "end\n"
    "\n"
    "function io_load (adr)\n"
    "  table.insert(t, string.format(\"io 0x%%04X\", adr))\n"
    "end\n"
    "function io_store (adr, val)\n"
    "  table.insert(t, string.format(\"io 0x%%04X 0x%%02X\", adr, val))\n"
    "end\n"
    "\n"
    "function dump_cartridge (slot, size)\n";

// Placed after the definition; its leading line feed ends a last line that
// has none.
const char SCRIPT_EPILOGUE[] =
    "\n"
    "end\n"
    "\n"
    "function entry_point (slot, size)\n"
    "  dump_cartridge(slot, size)\n"
    "  table.insert(t, \"\");\n"
    "  s = table.concat(t, \"\\n\")\n"
    "  return s\n"
    "end\n";

// Longest line the dump run accepts from the command text, line feed not
// counted; its line buffer holds that, the line feed and a NUL.
constexpr size_t MAX_SCRIPT_LINE = 127;

bool read_file(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    text.clear();
    char chunk[1024];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
    return true;
}

// Text mode as the definitions' authors on Windows see it: CR LF reads as LF.
std::string text_mode(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

// Refuses, before anything goes to the device, a command text whose lines
// would be split, not fit the runners, or store misaligned data.
bool check_commands(const std::string& commands) {
    size_t number = 0;
    for (size_t begin = 0; begin < commands.size();) {
        size_t end = commands.find('\n', begin);
        if (end == std::string::npos) end = commands.size();
        std::string line = commands.substr(begin, end - begin);
        begin = end + 1;
        ++number;
        if (line.size() > MAX_SCRIPT_LINE) {
            std::fprintf(stderr, "Script line %zu is longer than %zu characters.\n", number,
                         MAX_SCRIPT_LINE);
            return false;
        }
        trim_trailing_space(&line[0]);
        line.resize(std::strlen(line.c_str()));
        if (line.size() > MAX_COMMAND_LENGTH) {
            std::fprintf(stderr, "Script line %zu: command \"%s\" is longer than %zu characters.\n",
                         number, line.c_str(), MAX_COMMAND_LENGTH);
            return false;
        }
        if (line.compare(0, 2, "ma") == 0) {
            std::fprintf(stderr,
                         "Script line %zu: \"%s\" is not supported here; chips are read as raw "
                         "bytes.\n",
                         number, line.c_str());
            return false;
        }
        if (line.compare(0, 2, "ds") == 0) {
            std::fprintf(stderr,
                         "Script line %zu: \"%s\" is not supported here; dump each chip with "
                         "dc, dl or dh.\n",
                         number, line.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

std::string assemble_script(const std::string& definition, int size_kb, int slot, int game,
                            int exrom) {
    char head[sizeof SCRIPT_TEMPLATE + 64];
    std::snprintf(head, sizeof head, SCRIPT_TEMPLATE, size_kb, slot, game, exrom);
    std::string script = head;
    // Each piece (a line with its line feed, or 127 characters of a longer
    // line) is indented by two spaces, also where a long line continues.
    // Definitions have always been read in such pieces, so a line over 127
    // characters has always had two spaces put in at each split: keeping the
    // split where it was keeps every definition's commands as they were
    // (spaces between tokens change nothing; the shipped lines are shorter).
    for (size_t begin = 0; begin < definition.size();) {
        size_t end = definition.find('\n', begin);
        end = end == std::string::npos ? definition.size() : end + 1;
        if (end - begin > DEFINITION_PIECE) end = begin + DEFINITION_PIECE;
        script += "  ";
        script.append(definition, begin, end - begin);
        begin = end;
    }
    script += SCRIPT_EPILOGUE;
    return script;
}

int run_script(const std::string& script, std::string& commands) {
    lua_State* L = luaL_newstate();
    if (!L) return 0;
    luaL_openlibs(L);
    if (luaL_loadstring(L, script.c_str()) == LUA_OK) lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_getglobal(L, "entry_point");
    lua_pushnumber(L, 0);
    lua_pushnumber(L, 0);
    int ok = 0;
    if (lua_pcall(L, 2, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
        commands = lua_tolstring(L, -1, nullptr);  // up to the first NUL
        lua_settop(L, -2);
        ok = 1;
    }
    lua_close(L);
    return ok;
}

std::string locate_definition(const std::string& definition_path) {
    if (path_exists(definition_path) || has_folder(definition_path)) return definition_path;
    std::string exe = executable_dir();
    const std::string places[] = {
        exe.empty() ? std::string() : exe + "/../share/brindle/definitions",
        exe.empty() ? std::string() : exe + "/definitions",
#ifdef BRINDLE_SOURCE_DEFINITIONS
        BRINDLE_SOURCE_DEFINITIONS,
#endif
    };
    for (const std::string& place : places) {
        if (place.empty()) continue;
        std::string candidate = place + "/" + definition_path;
        if (path_exists(candidate)) return candidate;
    }
    return definition_path;
}

int run_definition(const std::string& definition_path, int size_kb, int slot, int game, int exrom,
                   std::string& commands) {
    std::string raw;
    if (!read_file(locate_definition(definition_path), raw)) {
        std::fputs("Could not open dumping definition file.\n", stderr);
        return 0;
    }
    if (raw.size() > static_cast<size_t>(MAX_DEFINITION_SIZE)) {
        std::fputs("Dumping definition file is too large.\n", stderr);
        return 0;
    }
    std::string script = assemble_script(text_mode(raw), size_kb, slot, game, exrom);
    if (!run_script(script, commands)) {
        std::fputs("Error while executing Lua code.\n", stderr);
        return 0;
    }
    return 1;
}

bool next_line(char* buffer, size_t size, const char*& cursor) {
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
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) --n;
    line[n] = '\0';
}

int run_dump(SerialPort& port, const std::string& definition_path, OutputFile& output,
             int size_kb, int slot, int timeout_s) {
    int game = 1, exrom = 1;
    if (!run_state_command(port, "Reading GAME  state", "rg", COMMAND_BUDGET, game)) return 0;
    if (!run_state_command(port, "Reading EXROM state", "re", COMMAND_BUDGET, exrom)) return 0;
    std::printf("GAME: %c, EXROM: %c.\n", game ? 'H' : 'L', exrom ? 'H' : 'L');
    std::fflush(stdout);

    std::string commands;
    if (!run_definition(definition_path, size_kb, slot, game, exrom, commands)) return 0;
    std::printf("Executing Lua script \"%s\".\n", definition_path.c_str());
    std::fflush(stdout);
    if (!check_commands(commands)) return 0;

    const PollBudget chip_budget = static_cast<PollBudget>(timeout_s) * 1000;
    char line[MAX_SCRIPT_LINE + 2];
    const char* cursor = commands.c_str();
    bool binary = false;
    while (next_line(line, sizeof line, cursor)) {
        trim_trailing_space(line);
        // The board keeps its output mode while the port is closed: a
        // terminal may have left it listing chips as hex text.
        if (line[0] == 'd' && !binary) {
            if (!run_simple_command(port, "Setting up binary output", "mb", COMMAND_BUDGET)) return 0;
            binary = true;
        }
        int ok;
        switch (line[0]) {
        case 'i': ok = run_simple_command(port, "Setting up IO", line, COMMAND_BUDGET); break;
        case 's': ok = run_simple_command(port, "Setting up line", line, COMMAND_BUDGET); break;
        case 'd': ok = run_chip_command(port, "Dumping chip", line, chip_budget, output); break;
        default: ok = run_simple_command(port, "Working", line, COMMAND_BUDGET); break;
        }
        if (!ok) return 0;
    }
    return 1;
}

}  // namespace brindle
