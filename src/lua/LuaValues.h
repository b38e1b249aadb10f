#pragma once
// Pushing one value, testing a slot's type and reading a slot. Each operation
// is one library call. Text crosses as exact bytes in both directions.

#include <string>

#include "lua/LuaTypes.h"

namespace wendgate::lua {

void pushNil(LuaStateHandle state);
void pushBoolean(LuaStateHandle state, bool value);
void pushInteger(LuaStateHandle state, lua_Integer value);
void pushNumber(LuaStateHandle state, lua_Number value);
// Both push exactly the given bytes, NUL bytes included.
void pushString(LuaStateHandle state, const std::string& text);
void pushByteString(LuaStateHandle state, const std::string& bytes);
void pushLightUserdata(LuaStateHandle state, void* pointer);
// The closure takes the top `upvalues` values as its upvalues (popped).
void pushNativeClosure(LuaStateHandle state, NativeFunction function, int upvalues);
void pushNativeFunction(LuaStateHandle state, NativeFunction function);
// Pushes the state itself as a thread; true when it is the main thread.
bool pushThread(LuaStateHandle state);

// TNONE for an index above the top.
LuaValueType valueTypeAt(LuaStateHandle state, int index);
// The library's name of the type: "no value", "nil", ..., "userdata" for both
// kinds of userdata.
std::string typeName(LuaStateHandle state, LuaValueType type);
bool isNilAt(LuaStateHandle state, int index);
bool isBooleanAt(LuaStateHandle state, int index);
bool isLightUserdataAt(LuaStateHandle state, int index);
bool isTableAt(LuaStateHandle state, int index);
bool isFunctionAt(LuaStateHandle state, int index);
bool isThreadAt(LuaStateHandle state, int index);
// A number, or a string that converts to one.
bool isNumberAt(LuaStateHandle state, int index);
// A string or a number.
bool isStringAt(LuaStateHandle state, int index);
// A full or a light userdata.
bool isUserdataAt(LuaStateHandle state, int index);
bool isNativeFunctionAt(LuaStateHandle state, int index);

// False only for nil and false.
bool toBooleanAt(LuaStateHandle state, int index);
// 0 for a value that is not a number.
lua_Integer toIntegerAt(LuaStateHandle state, int index);
lua_Number toNumberAt(LuaStateHandle state, int index);
// The bytes up to the first NUL byte. A number is turned into its string in
// the slot itself; any other value gives the empty text.
std::string toStringAt(LuaStateHandle state, int index);
// All bytes, NUL bytes included; otherwise as toStringAt.
std::string toByteStringAt(LuaStateHandle state, int index);
// The block of a full userdata, the value of a light one, else null.
void* toUserdataAt(LuaStateHandle state, int index);
const void* toPointerAt(LuaStateHandle state, int index);
LuaStateHandle toThreadAt(LuaStateHandle state, int index);
NativeFunction toNativeFunctionAt(LuaStateHandle state, int index);

}  // namespace wendgate::lua
