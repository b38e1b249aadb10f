#include "lua/HostFunctions.h"

#include <lauxlib.h>
#include <lua.h>

#include <exception>
#include <memory>

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/StateBudget.h"

namespace wendgate::lua {

namespace {

// What a block holds. Shared so that a host function that is released while
// it runs (collected, or its "__gc" called, from a call-back into Lua) stays
// alive until it returns.
using HostFunctionReference = std::shared_ptr<const RawHostFunction>;

// Registry keys only this file knows: light userdata of static addresses,
// which no script can write as a literal. The shared metatable is kept under
// one of them rather than under its name, where a script could replace it
// through debug.getregistry() (a number there crashed the next publication;
// a table stopped every later host function and leaked its reference).
const char metatableKey = 0;
// The weak-keyed set of the host-function values this state made. The
// metatable alone does not prove a value is one of them: the debug library
// can give any userdata that metatable.
const char madeHereKey = 0;

void pushRegistryKey(lua_State* state, const char& key) { lua_pushlightuserdata(state, const_cast<char*>(&key)); }

// Pushes the table kept under the key, made by `fill` (which gets it on top
// of the stack) when it is missing or was replaced by something else.
void pushRegistryTable(lua_State* state, const char& key, void (*fill)(lua_State*)) {
    pushRegistryKey(state, key);
    lua_rawget(state, LUA_REGISTRYINDEX);
    if (lua_istable(state, -1)) return;
    lua_pop(state, 1);
    lua_newtable(state);
    fill(state);
    pushRegistryKey(state, key);
    lua_pushvalue(state, -2);
    lua_rawset(state, LUA_REGISTRYINDEX);
}

// The state's shared metatable, with its two fields.
void pushHostMetatable(lua_State* state) {
    pushRegistryTable(state, metatableKey, [](lua_State* s) {
        pushNativeFunction(s, importedFunctionGc);
        lua_setfield(s, -2, "__gc");
        pushNativeFunction(s, callWrapper);
        lua_setfield(s, -2, "__call");
    });
}

void pushMadeHereSet(lua_State* state) {
    pushRegistryTable(state, madeHereKey, [](lua_State* s) {
        lua_createtable(s, 0, 1);
        lua_pushliteral(s, "k");
        lua_setfield(s, -2, "__mode");
        lua_setmetatable(s, -2);
    });
}

// The block of the value at the index when it is a host-function value made
// in this state (released or not), else null. Leaves the stack as it was.
HostFunctionReference** hostFunctionBlock(lua_State* state, int index) {
    if (index < 0) index = lua_gettop(state) + index + 1;
    if (index < 1 || lua_type(state, index) != LUA_TUSERDATA) return nullptr;
    if (lua_objlen(state, index) != sizeof(HostFunctionReference*)) return nullptr;
    if (!lua_getmetatable(state, index)) return nullptr;
    pushRegistryKey(state, metatableKey);
    lua_rawget(state, LUA_REGISTRYINDEX);
    bool sharedMetatable = lua_rawequal(state, -1, -2) != 0;
    lua_pop(state, 2);
    if (!sharedMetatable) return nullptr;
    pushMadeHereSet(state);
    lua_pushvalue(state, index);
    lua_rawget(state, -2);
    bool madeHere = lua_toboolean(state, -1) != 0;
    lua_pop(state, 2);
    if (!madeHere) return nullptr;
    return static_cast<HostFunctionReference**>(lua_touserdata(state, index));
}

int runRawHostFunction(const RawHostFunction& function, lua_State* state) noexcept {
    try {
        return function(state);
    } catch (...) {
        pushFailureText(state, std::current_exception());
        return -1;
    }
}

}  // namespace

void pushRawHostFunction(LuaStateHandle state, RawHostFunction function) {
    auto* reference = new HostFunctionReference(std::make_shared<const RawHostFunction>(std::move(function)));
    auto** block = static_cast<HostFunctionReference**>(lua_newuserdata(state, sizeof(HostFunctionReference*)));
    *block = reference;
    pushHostMetatable(state);
    lua_setmetatable(state, -2);
    pushMadeHereSet(state);
    lua_pushvalue(state, -2);
    lua_pushboolean(state, 1);
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

int newMetatable(LuaStateHandle state, const std::string& name) { return luaL_newmetatable(state, name.c_str()); }

int loadString(LuaStateHandle state, const std::string& source) { return luaL_loadstring(state, source.c_str()); }

int importedFunctionCall(lua_State* state) {
    HostSection host(state);
    HostFunctionReference** block = hostFunctionBlock(state, 1);
    if (!block) {
        lua_pushfstring(state, "not a host function value: %s", luaL_typename(state, 1));
        return -1;
    }
    if (!*block) {
        lua_pushliteral(state, "cannot call a host function after its release");
        return -1;
    }
    HostFunctionReference running = **block;  // read before anything can collect the value
    lua_remove(state, 1);
    return runRawHostFunction(*running, state);
}

int importedFunctionGc(lua_State* state) {
    HostSection host(state);
    HostFunctionReference** block = hostFunctionBlock(state, -1);
    if (block && *block) {
        delete *block;
        *block = nullptr;
    }
    return 0;
}

int callWrapper(lua_State* state) {
    // Nothing of the host is live here any more (the host section ended with
    // the call): the raise unwinds no host code.
    int count = importedFunctionCall(state);
    if (count < 0) return lua_error(state);
    return count;
}

std::string typeMismatchMessage(LuaStateHandle state, int index, LuaValueType expected) {
    return typeName(state, expected) + " expected, got " + typeName(state, valueTypeAt(state, index));
}

int raiseArgumentError(LuaStateHandle state, int index, const std::string& functionName,
                       const std::string& message) {
    // luaL_argerror's form, with the name Lua cannot know: the value called
    // is a userdata, which Lua's call information names "?".
    pushString(state, "bad argument #" + std::to_string(index) + " to '" + (functionName.empty() ? "?" : functionName) +
                          "' (" + message + ")");
    return -1;
}

void pushFailureText(LuaStateHandle state, const std::exception_ptr& failure) noexcept {
    try {
        pushString(state, KoL::failureText(failure));
    } catch (...) {
        lua_pushliteral(state, "out of memory");
    }
}

}  // namespace wendgate::lua
