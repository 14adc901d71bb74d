/* A Lua C module built without Lua's library: it links only if the program
   that loads it exports the Lua C API. */
#include <lauxlib.h>
#include <lua.h>

static int command(lua_State* L) {
    lua_pushstring(L, "tc 7");
    return 1;
}

int luaopen_brindle_test_module(lua_State* L) {
    lua_newtable(L);
    lua_pushcfunction(L, command);
    lua_setfield(L, -2, "command");
    return 1;
}
