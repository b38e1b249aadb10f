/*
 * Moves single values between C++ and Lua stack slots by forwarding to the Lua C API. Type codes
 * go through the checked conversions of LuaTypes, and the library's int truth values become bool.
 * Text read from a slot is copied into a std::string, so the result does not depend on the slot
 * staying on the stack. The StackValue kinds build their push and peek on these functions, testing
 * a slot before reading it.
 */
#include "lua/LuaValues.h"

#include <lua.h>

#include <cstring>

namespace wendgate::lua {

void pushNil(LuaStateHandle state) { lua_pushnil(state); }

void pushBoolean(LuaStateHandle state, bool value) { lua_pushboolean(state, value ? 1 : 0); }

void pushInteger(LuaStateHandle state, lua_Integer value) { lua_pushinteger(state, value); }

void pushNumber(LuaStateHandle state, lua_Number value) { lua_pushnumber(state, value); }

void pushString(LuaStateHandle state, const std::string& text) { pushByteString(state, text); }

// The length is passed explicitly, so "a", NUL, "b" arrives as three bytes.
void pushByteString(LuaStateHandle state, const std::string& bytes) {
    lua_pushlstring(state, bytes.data(), bytes.size());
}

void pushLightUserdata(LuaStateHandle state, void* pointer) { lua_pushlightuserdata(state, pointer); }

void pushNativeClosure(LuaStateHandle state, NativeFunction function, int upvalues) {
    lua_pushcclosure(state, function, upvalues);
}

void pushNativeFunction(LuaStateHandle state, NativeFunction function) { lua_pushcclosure(state, function, 0); }

bool pushThread(LuaStateHandle state) { return lua_pushthread(state) != 0; }

// An empty slot above the top has the code -1, which converts to TNONE and does not throw.
LuaValueType valueTypeAt(LuaStateHandle state, int index) { return valueTypeFromCode(lua_type(state, index)); }

std::string typeName(LuaStateHandle state, LuaValueType type) {
    return lua_typename(state, valueTypeCode(type));
}

// The tests through valueTypeAt compare the exact type: an index above the top is TNONE, so it
// does not count as nil.
bool isNilAt(LuaStateHandle state, int index) { return valueTypeAt(state, index) == LuaValueType::TNIL; }
bool isBooleanAt(LuaStateHandle state, int index) { return valueTypeAt(state, index) == LuaValueType::TBOOLEAN; }
bool isLightUserdataAt(LuaStateHandle state, int index) {
    return valueTypeAt(state, index) == LuaValueType::TLIGHTUSERDATA;
}
bool isTableAt(LuaStateHandle state, int index) { return valueTypeAt(state, index) == LuaValueType::TTABLE; }
bool isFunctionAt(LuaStateHandle state, int index) { return valueTypeAt(state, index) == LuaValueType::TFUNCTION; }
bool isThreadAt(LuaStateHandle state, int index) { return valueTypeAt(state, index) == LuaValueType::TTHREAD; }
// The library's own tests are wider than the type code: the string "12" passes isNumberAt although
// its type is TSTRING, and the number 12 passes isStringAt.
bool isNumberAt(LuaStateHandle state, int index) { return lua_isnumber(state, index) != 0; }
bool isStringAt(LuaStateHandle state, int index) { return lua_isstring(state, index) != 0; }
bool isUserdataAt(LuaStateHandle state, int index) { return lua_isuserdata(state, index) != 0; }
bool isNativeFunctionAt(LuaStateHandle state, int index) { return lua_iscfunction(state, index) != 0; }

bool toBooleanAt(LuaStateHandle state, int index) { return lua_toboolean(state, index) != 0; }
// A result of 0 may be a real zero or a failed conversion; callers that must tell them apart ask
// isNumberAt first.
lua_Integer toIntegerAt(LuaStateHandle state, int index) { return lua_tointeger(state, index); }
lua_Number toNumberAt(LuaStateHandle state, int index) { return lua_tonumber(state, index); }

// Converting a number changes the slot, so calling this on a key during a lua_next traversal would
// confuse the traversal.
std::string toStringAt(LuaStateHandle state, int index) {
    const char* text = lua_tolstring(state, index, nullptr);
    // The null test covers values that are neither string nor number. For the bytes "a", NUL, "b",
    // strlen gives 1 and the result is "a", where toByteStringAt returns all three.
    return text ? std::string(text, std::strlen(text)) : std::string();
}

std::string toByteStringAt(LuaStateHandle state, int index) {
    std::size_t length = 0;
    const char* bytes = lua_tolstring(state, index, &length);
    return bytes ? std::string(bytes, length) : std::string();
}

void* toUserdataAt(LuaStateHandle state, int index) { return lua_touserdata(state, index); }
const void* toPointerAt(LuaStateHandle state, int index) { return lua_topointer(state, index); }
LuaStateHandle toThreadAt(LuaStateHandle state, int index) { return lua_tothread(state, index); }
NativeFunction toNativeFunctionAt(LuaStateHandle state, int index) { return lua_tocfunction(state, index); }

}  // namespace wendgate::lua
