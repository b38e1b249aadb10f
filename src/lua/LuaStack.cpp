/*
 * Adapts the Lua C API to C++ types: yes-or-no answers become bool, names travel as std::string,
 * and names that may be null become optionals. The functions keep no state of their own; operands
 * and results live on the stack of the handle passed in, so callers push operands first and read
 * results from the top. Files load through loadChunk, which leaves a compiled function there for
 * protectedCall or callFunction to run or for dumpFunction to turn back into bytes.
 */
#include "lua/LuaStack.h"

#include <lua.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/Exceptions.h"
#include "lua/StateBudget.h"

namespace wendgate::lua {

int getTop(LuaStateHandle state) { return lua_gettop(state); }
void setTop(LuaStateHandle state, int index) { lua_settop(state, index); }
// A negative index to lua_settop names the slot that becomes the new top: count 2 gives -3, so the
// third value from the top stays and the two above it go; count 0 gives -1, the present top.
void popValues(LuaStateHandle state, int count) { lua_settop(state, -count - 1); }
void pushValueAt(LuaStateHandle state, int index) { lua_pushvalue(state, index); }
void insertAt(LuaStateHandle state, int index) { lua_insert(state, index); }
void removeAt(LuaStateHandle state, int index) { lua_remove(state, index); }
void replaceAt(LuaStateHandle state, int index) { lua_replace(state, index); }
void moveValues(LuaStateHandle from, LuaStateHandle to, int count) { lua_xmove(from, to, count); }
bool checkStack(LuaStateHandle state, int count) { return lua_checkstack(state, count) != 0; }
void concatValues(LuaStateHandle state, int count) { lua_concat(state, count); }

void createTable(LuaStateHandle state, int arraySlots, int otherSlots) {
    lua_createtable(state, arraySlots, otherSlots);
}
void newTable(LuaStateHandle state) { lua_createtable(state, 0, 0); }
void getTable(LuaStateHandle state, int tableIndex) { lua_gettable(state, tableIndex); }
void setTable(LuaStateHandle state, int tableIndex) { lua_settable(state, tableIndex); }
void rawGetAt(LuaStateHandle state, int tableIndex) { lua_rawget(state, tableIndex); }
void rawSetAt(LuaStateHandle state, int tableIndex) { lua_rawset(state, tableIndex); }
void rawGetIntAt(LuaStateHandle state, int tableIndex, int n) { lua_rawgeti(state, tableIndex, n); }
void rawSetIntAt(LuaStateHandle state, int tableIndex, int n) { lua_rawseti(state, tableIndex, n); }
void getField(LuaStateHandle state, int tableIndex, const std::string& name) {
    lua_getfield(state, tableIndex, name.c_str());
}
void setField(LuaStateHandle state, int tableIndex, const std::string& name) {
    lua_setfield(state, tableIndex, name.c_str());
}
void getGlobal(LuaStateHandle state, const std::string& name) { getField(state, globalsIndex, name); }
void setGlobal(LuaStateHandle state, const std::string& name) { setField(state, globalsIndex, name); }
// The key is pushed with its length, so a name containing a NUL byte is looked up whole, whereas
// getGlobal would cut it there.
void rawGetGlobal(LuaStateHandle state, const std::string& name) {
    lua_pushlstring(state, name.data(), name.size());
    lua_rawget(state, LUA_GLOBALSINDEX);
}
void rawSetGlobal(LuaStateHandle state, const std::string& name) {
    lua_pushlstring(state, name.data(), name.size());
    // The value was on the top before the key was pushed; lua_rawset wants the key below the
    // value, so the key is moved under it.
    lua_insert(state, -2);
    lua_rawset(state, LUA_GLOBALSINDEX);
}
bool tableNext(LuaStateHandle state, int tableIndex) { return lua_next(state, tableIndex) != 0; }
std::size_t objectLength(LuaStateHandle state, int index) { return lua_objlen(state, index); }
bool getMetatableAt(LuaStateHandle state, int index) { return lua_getmetatable(state, index) != 0; }
void setMetatableAt(LuaStateHandle state, int index) { lua_setmetatable(state, index); }
void getEnvironmentAt(LuaStateHandle state, int index) { lua_getfenv(state, index); }
int setEnvironmentAt(LuaStateHandle state, int index) { return lua_setfenv(state, index); }
void* newUserdata(LuaStateHandle state, std::size_t size) { return lua_newuserdata(state, size); }

// An empty name is still a found upvalue: the library reports "" for those of C functions. Only a
// null name means there is none, and then no value was pushed.
std::optional<std::string> getUpvalue(LuaStateHandle state, int functionIndex, int n) {
    const char* name = lua_getupvalue(state, functionIndex, n);
    if (!name) return std::nullopt;
    return std::string(name);
}

// The new value is taken from the top only when the upvalue exists; on nullopt it is still there
// for the caller to pop.
std::optional<std::string> setUpvalue(LuaStateHandle state, int functionIndex, int n) {
    const char* name = lua_setupvalue(state, functionIndex, n);
    if (!name) return std::nullopt;
    return std::string(name);
}

bool valuesEqual(LuaStateHandle state, int index1, int index2) { return lua_equal(state, index1, index2) != 0; }
bool rawEqual(LuaStateHandle state, int index1, int index2) { return lua_rawequal(state, index1, index2) != 0; }
bool lessThan(LuaStateHandle state, int index1, int index2) { return lua_lessthan(state, index1, index2) != 0; }

int protectedCall(LuaStateHandle state, int arguments, int results, int handlerIndex) {
    // The section spans exactly the call: lua_pcall returns a status even when the script fails,
    // so the destructor runs on both outcomes.
    ProtectedSection section(state);
    return lua_pcall(state, arguments, results, handlerIndex);
}
int callFunction(LuaStateHandle state, int arguments, int results) {
    return protectedCall(state, arguments, results, 0);
}
// Results the function returns are discarded, but an error value stays on the top;
// raiseArgumentError relies on that to obtain its text.
int protectedNativeCall(LuaStateHandle state, NativeFunction function, void* pointer) {
    return lua_cpcall(state, function, pointer);
}
void registerNativeFunction(LuaStateHandle state, const std::string& name, NativeFunction function) {
    lua_pushcclosure(state, function, 0);
    setGlobal(state, name);
}

LuaStateHandle newThread(LuaStateHandle state) { return lua_newthread(state); }
int resumeCoroutine(LuaStateHandle state, int arguments) { return lua_resume(state, arguments); }
int yieldCoroutine(LuaStateHandle state, int results) { return lua_yield(state, results); }
int threadStatus(LuaStateHandle state) { return lua_status(state); }
NativeFunction setPanicFunction(LuaStateHandle state, NativeFunction function) {
    return lua_atpanic(state, function);
}

namespace {

// The source handed to lua_load: all of it in the first call, then the end.
struct ChunkSource {
    // Borrowed, not owned: the string must stay unchanged until lua_load returns.
    const std::string* bytes;
    bool handedOver;
};

// The library keeps asking until it gets null or size 0. An empty source therefore ends at the
// first call and compiles as an empty chunk.
const char* readChunk(lua_State*, void* data, std::size_t* size) noexcept {
    auto* source = static_cast<ChunkSource*>(data);
    if (source->handedOver) {
        *size = 0;
        return nullptr;
    }
    source->handedOver = true;
    *size = source->bytes->size();
    return source->bytes->data();
}

// Library frames lie between this callback and dumpFunction, so an exception from append must not
// pass through them; a nonzero return reports it instead.
int writeDump(lua_State*, const void* bytes, std::size_t size, void* data) noexcept {
    try {
        static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
        return 0;
    } catch (...) {
        return 1;  // stops the dump
    }
}

}  // namespace

int loadChunk(LuaStateHandle state, const std::string& source, const std::string& chunkName) {
    ChunkSource chunk{&source, false};
    return lua_load(state, readChunk, &chunk, chunkName.c_str());
}

int loadFile(LuaStateHandle state, const std::string& fileName) {
    // Binary mode keeps the bytes as stored, which a precompiled chunk needs.
    std::ifstream file(fileName, std::ios::binary);
    if (!file) throw KoL::UserError(fileName + ": cannot open file (" + std::strerror(errno) + ")");
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw KoL::UserError(fileName + ": cannot read file");
    return loadChunk(state, source, fileName);
}

std::string dumpFunction(LuaStateHandle state) {
    std::string dump;
    lua_dump(state, writeDump, &dump);
    return dump;
}

int collectGarbage(LuaStateHandle state, GCCONTROL command, int data) {
    return lua_gc(state, gcControlCode(command), data);
}

}  // namespace wendgate::lua
