#include "definition.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include <lua.hpp>

#include "command.h"
#include "monitor_protocol.h"
#include "platform.h"

namespace brindle {

namespace {

// Placed ahead of the definition; its four %d take size_kb, slot, game,
// exrom, and its %s the monitor's commands (as assemble_script gives them).
const char SCRIPT_TEMPLATE[] =
    "t = {}\n"
    "\n"
    "size_kb = %d\n"
    "slot = %d\n"
    "game = %d\n"
    "exrom = %d\n"
    "\n"
    "function assert_roml ()\n"
    "  table.insert(t, \"%s\")\n"
    "end\n"
    "\n"
    "function deassert_roml ()\n"
    "  table.insert(t, \"%s\")\n"
    "end\n"
    "\n"
    "function assert_romh ()\n"
    "  table.insert(t, \"%s\")\n"
    "end\n"
    "\n"
    "function deassert_romh ()\n"
    "  table.insert(t, \"%s\")\n"
    "end\n"
    "\n"
    "function set_a12 (level)\n"
    "  table.insert(t, level == 0 and \"sa 0\" or \"sa 1\")\n"
    "end\n"
    "\n"
    "chip_info = {}\n"
    "\n"
    "-- One rule for every place argument, whatever the output: a value given\n"
    "-- is a whole number in its range, or the definition stops naming it.\n"
    "local function check_place (name, value, low, high, what)\n"
    "  if value == nil then return end\n"
    "  local n = type(value) == \"number\" and math.tointeger(value)\n"
    "  if not n or n < low or n > high or (name == \"size\" and n ~= 4 and n ~= 8) then\n"
    "    error(string.format(\"%%s %%s: %%s\", name, tostring(value), what), 3)\n"
    "  end\n"
    "end\n"
    "\n"
    "function dump_chip (bank, address, kb)\n"
    "  check_place(\"bank\", bank, 0, 65535, \"a bank is a whole number from 0 to 65535\")\n"
    "  check_place(\"address\", address, 0, 65535, \"a load address is a whole number from 0 to 65535 ($FFFF)\")\n"
    "  check_place(\"size\", kb, 4, 8, \"a chip's size is 8 or 4 (KiB)\")\n"
    "  table.insert(t, \"%s\")\n"
    "  if bank ~= nil or address ~= nil or kb ~= nil then\n"
    "    chip_info[#t] = {bank = bank, address = address, size_kb = kb or 8}\n"
    "  end\n"
    "end\n"
    "\n"
    "function dump_roml (bank, address, kb)\n"
    "  assert_roml()\n"
    "  dump_chip(bank, address, kb)\n"
    "  deassert_roml()\n"
    "end\n"
    "\n"
    "function dump_romh (bank, address, kb)\n"
    "  assert_romh()\n"
    "  dump_chip(bank, address, kb)\n"
    "  deassert_romh()\n"
    "end\n"
    "\n"
    "function sizes_kb (...)\n"
    "  for _, kb in ipairs({...}) do\n"
    "    if size_kb == kb then return end\n"
    "  end\n"
    "  error(string.format(\"-s %%d is no size this definition dumps; give -s with one of %%s\", size_kb,\n"
    "    table.concat({...}, \", \")), 2)\n"
    "end\n"
    "\n"
    "function io_load (adr)\n"
    "  table.insert(t, string.format(\"%s 0x%%04X\", adr))\n"
    "end\n"
    "function io_read (adr)\n"
    "  table.insert(t, string.format(\"ir 0x%%04X\", adr))\n"
    "end\n"
    "function io_store (adr, val)\n"
    "  table.insert(t, string.format(\"%s 0x%%04X 0x%%02X\", adr, val))\n"
    "end\n"
    "\n"
    "function dump_cartridge (slot, size)\n";

// The script line that holds the definition's first line.
const int BODY_FIRST_LINE =
    static_cast<int>(std::count(SCRIPT_TEMPLATE, SCRIPT_TEMPLATE + sizeof SCRIPT_TEMPLATE - 1, '\n')) + 1;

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

// Text mode for files from any system: CR LF and a lone CR (old Mac
// files) each read as one LF.
std::string text_mode(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') text += raw[i];
        else if (i + 1 == raw.size() || raw[i + 1] != '\n') text += '\n';
    }
    return text;
}

// The Lua state's memory: a definition that allocates without end stops at
// the limit instead of taking the machine's memory.
struct Memory {
    size_t used = 0;
};

void* allocate(void* ud, void* block, size_t old_size, size_t new_size) {
    Memory& memory = *static_cast<Memory*>(ud);
    if (!block) old_size = 0;  // then it tells the kind of object
    if (new_size == 0) {
        std::free(block);
        memory.used -= old_size;
        return nullptr;
    }
    if (new_size > old_size && memory.used - old_size + new_size > MAX_SCRIPT_MEMORY) return nullptr;
    void* moved = std::realloc(block, new_size);
    if (moved) memory.used = memory.used - old_size + new_size;
    return moved;
}

// Counts a definition's instructions in steps of INSTRUCTION_STEP; past the
// budget, the definition fails where it stands.
constexpr int INSTRUCTION_STEP = 10000;

void count_instructions(lua_State* L, lua_Debug*) {
    lua_getfield(L, LUA_REGISTRYINDEX, "brindle.instructions");
    lua_Integer done = lua_tointeger(L, -1) + INSTRUCTION_STEP;
    lua_pop(L, 1);
    lua_pushinteger(L, done);
    lua_setfield(L, LUA_REGISTRYINDEX, "brindle.instructions");
    if (done > MAX_SCRIPT_INSTRUCTIONS)
        luaL_error(L, "the definition ran %d million Lua instructions without finishing; does a loop never end?",
                   static_cast<int>(MAX_SCRIPT_INSTRUCTIONS / 1000000));
}

// Ending the program from inside a definition would skip the dump without a
// word; it is an error of the definition instead.
int refuse_exit(lua_State* L) {
    return luaL_error(L, "os.exit is not allowed in a dumping definition");
}

int count_lines(const std::string& text) {
    int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return lines + (!text.empty() && text.back() != '\n');
}

// A script line as a line of the definition file, kept within the file.
int file_line(const ScriptSource& source, long script_line) {
    long line = script_line - source.first_line + 1;
    return static_cast<int>(std::max(1L, std::min(line, static_cast<long>(std::max(source.lines, 1)))));
}

// Renumbers the script lines a message names ("name:40:", "at line 40") as
// lines of the definition file.
std::string renumbered(const std::string& message, const ScriptSource& source) {
    std::regex place("(" + std::regex_replace(source.name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     R"(:|at line )(\d+))");
    std::string out;
    auto last = message.cbegin();
    for (std::sregex_iterator it(message.begin(), message.end(), place), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        out += (*it)[1].str() + std::to_string(file_line(source, std::stol((*it)[2].str())));
        last = (*it)[0].second;
    }
    out.append(last, message.cend());
    return out;
}

// Message handler: the error's place becomes the innermost line of the
// definition on the stack, also when the error came from a helper of the
// template that the definition called.
int locate_error(lua_State* L) {
    const ScriptSource& source = *static_cast<const ScriptSource*>(lua_touserdata(L, lua_upvalueindex(1)));
    const char* text = lua_tostring(L, 1);
    std::string message = text ? text : std::string("(error object is a ") + luaL_typename(L, 1) + " value)";
    lua_Debug frame;
    for (int level = 1; lua_getstack(L, level, &frame); ++level) {
        lua_getinfo(L, "Sl", &frame);
        if (frame.source[0] != '=' || source.name != frame.source + 1) continue;
        if (frame.currentline < source.first_line || frame.currentline >= source.first_line + source.lines)
            continue;
        // Lua's own place, "name:N: ", gives way to the definition's line.
        std::string own = source.name + ":";
        if (message.compare(0, own.size(), own) == 0) {
            size_t colon = message.find(": ", own.size());
            if (colon != std::string::npos &&
                message.find_first_not_of("0123456789", own.size()) == colon)
                message.erase(0, colon + 2);
        }
        message = source.name + ":" + std::to_string(frame.currentline - source.first_line + 1) +
                  ": " + renumbered(message, source);
        lua_pushstring(L, message.c_str());
        return 1;
    }
    lua_pushstring(L, renumbered(message, source).c_str());
    return 1;
}

}  // namespace

std::string assemble_script(const std::string& definition, int size_kb, int slot, int game,
                            int exrom) {
    // The template's commands, in its order: the selects driven low and
    // high, the chip read, and the I/O strobes' name (their numbers in the
    // forms Command writes them).
    const std::string roml_low = select_line(false, false).text(), roml_high = select_line(false, true).text(),
                      romh_low = select_line(true, false).text(), romh_high = select_line(true, true).text(),
                      chip = Command{Command::Op::dump_chip, 0, -1}.text();
    char head[sizeof SCRIPT_TEMPLATE + 64];
    std::snprintf(head, sizeof head, SCRIPT_TEMPLATE, size_kb, slot, game, exrom, roml_low.c_str(), roml_high.c_str(),
                  romh_low.c_str(), romh_high.c_str(), chip.c_str(), monitor::IO_ACCESS, monitor::IO_ACCESS);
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

namespace {

// A whole number from the Lua value at index, or fallback.
long long integer_at(lua_State* L, int index, long long fallback) {
    int is_integer = 0;
    lua_Integer v = lua_tointegerx(L, index, &is_integer);
    return is_integer ? v : fallback;
}

// cartridge_type and chip_info, as the definition left them.
void read_chip_facts(lua_State* L, ChipFacts& facts) {
    lua_getglobal(L, "cartridge_type");
    facts.cartridge_type = lua_isnil(L, -1) ? CARTRIDGE_TYPE_UNSET : integer_at(L, -1, CARTRIDGE_TYPE_INVALID);
    lua_pop(L, 1);
    lua_getglobal(L, "chip_info");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            long long line = integer_at(L, -2, 0);
            if (line > 0 && lua_istable(L, -1)) {
                RawPlace& place = facts.chips[static_cast<size_t>(line)];
                lua_getfield(L, -1, "bank");
                place.bank = integer_at(L, -1, -1);
                lua_getfield(L, -2, "address");
                place.address = integer_at(L, -1, -1);
                lua_getfield(L, -3, "size_kb");
                place.size_kb = integer_at(L, -1, -1);
                lua_pop(L, 3);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

}  // namespace

int run_script(const std::string& script, std::string& commands, std::string& error,
               const ScriptSource& source, ChipFacts* facts) {
    Memory memory;
    lua_State* L = lua_newstate(allocate, &memory);
    if (!L) {
        error = "not enough memory";
        return 0;
    }
    luaL_openlibs(L);
    lua_sethook(L, count_instructions, LUA_MASKCOUNT, INSTRUCTION_STEP);
    lua_getglobal(L, "os");
    lua_pushcfunction(L, refuse_exit);
    lua_setfield(L, -2, "exit");
    lua_settop(L, 0);
    lua_pushlightuserdata(L, const_cast<ScriptSource*>(&source));
    lua_pushcclosure(L, locate_error, 1);  // stays at index 1
    const std::string chunk_name = "=" + source.name;
    int status = luaL_loadbuffer(L, script.data(), script.size(), chunk_name.c_str());
    // Errors while running pass locate_error; those of loading do not.
    bool loaded = status == LUA_OK;
    if (loaded) status = lua_pcall(L, 0, 0, 1);
    if (status == LUA_OK) {
        lua_getglobal(L, "entry_point");
        lua_pushnumber(L, 0);
        lua_pushnumber(L, 0);
        status = lua_pcall(L, 2, 1, 1);
        if (status == LUA_OK && lua_type(L, -1) != LUA_TSTRING) {
            lua_pushfstring(L, "%s: the commands are a %s value, not a string", source.name.c_str(),
                            luaL_typename(L, -1));
            status = LUA_ERRRUN;
        }
    }
    int ok = status == LUA_OK;
    if (ok) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        commands.assign(text, length);  // a NUL inside stays, to be refused
        if (facts) read_chip_facts(L, *facts);
    } else if (status == LUA_ERRMEM) {
        char limit[80];
        std::snprintf(limit, sizeof limit, "the definition needs more than %zu MiB of memory",
                      MAX_SCRIPT_MEMORY >> 20);
        error = limit;
    } else {
        const char* text = lua_tostring(L, -1);
        error = !text ? "(error object is not a string)" : loaded ? text : renumbered(text, source);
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
    };
    for (const std::string& place : places) {
        if (place.empty()) continue;
        std::string candidate = place + "/" + definition_path;
        if (path_exists(candidate)) return candidate;
    }
    return definition_path;
}

int run_definition(const std::string& definition_path, int size_kb, int slot, int game, int exrom,
                   std::string& commands, ChipFacts* facts) {
    // Each failure names the file that was used, which for a bare name may
    // be one of the shipped definitions.
    const std::string path = locate_definition(definition_path);
    std::string raw;
    // One byte over the limit is enough to refuse the file; a device such
    // as /dev/zero is refused before anything is read.
    if (!read_regular_file(path, MAX_DEFINITION_SIZE + 1, raw)) {
        std::fputs("Could not open dumping definition file.\n", stderr);
        std::fprintf(stderr, "Dumping definition: %s\n", path.c_str());
        return 0;
    }
    if (raw.size() > static_cast<size_t>(MAX_DEFINITION_SIZE)) {
        std::fputs("Dumping definition file is too large.\n", stderr);
        std::fprintf(stderr, "Dumping definition: %s (more than %ld bytes)\n", path.c_str(), MAX_DEFINITION_SIZE);
        return 0;
    }
    std::string definition = text_mode(raw);
    std::string script = assemble_script(definition, size_kb, slot, game, exrom);
    ScriptSource source;
    source.name = definition_path;
    source.first_line = BODY_FIRST_LINE;
    source.lines = count_lines(definition);
    std::string error;
    if (!run_script(script, commands, error, source, facts)) {
        std::fputs("Error while executing Lua code.\n", stderr);
        std::fprintf(stderr, "%s\n", error.c_str());
        return 0;
    }
    return 1;
}

}  // namespace brindle
