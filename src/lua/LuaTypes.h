#pragma once
// The vocabulary of the Lua binding: the state handle, the library's number
// and function types, its pseudo-indices, and the two enumerations that cross
// its interface (value types and collector commands). Nothing here needs the
// Lua headers, so the rest of the system stays free of them.

#include <cstddef>
#include <string_view>

struct lua_State;

namespace wendgate::lua {

// A state (or a thread of one). A plain, non-owning handle: whoever made the
// state with newState decides when to close it.
using LuaStateHandle = lua_State*;

// The library's integer and number types (checked against lua.h where the
// library is called).
using lua_Integer = std::ptrdiff_t;
using lua_Number = double;

// A native function as the library calls it: takes the state, returns the
// number of results it left on the stack.
using NativeFunction = int (*)(lua_State*);

inline constexpr int multipleResults = -1;
inline constexpr int registryIndex = -10000;
inline constexpr int environmentIndex = -10001;
inline constexpr int globalsIndex = -10002;
constexpr int upvalueIndex(int i) { return globalsIndex - i; }

// The type of a stack slot, with the library's codes.
enum class LuaValueType : int {
    TNONE = -1,
    TNIL = 0,
    TBOOLEAN = 1,
    TLIGHTUSERDATA = 2,
    TNUMBER = 3,
    TSTRING = 4,
    TTABLE = 5,
    TFUNCTION = 6,
    TUSERDATA = 7,
    TTHREAD = 8,
};

int valueTypeCode(LuaValueType type);
// Throws InternalError for a code without a member.
LuaValueType valueTypeFromCode(int code);
// The member's name: "TNONE" ... "TTHREAD".
std::string_view toString(LuaValueType type);

// The collector commands of collectGarbage, with the library's codes.
enum class GCCONTROL : int {
    GCSTOP = 0,
    GCRESTART = 1,
    GCCOLLECT = 2,
    GCCOUNT = 3,
    GCCOUNTB = 4,
    GCSTEP = 5,
    GCSETPAUSE = 6,
    GCSETSTEPMUL = 7,
};

int gcControlCode(GCCONTROL command);
// Throws InternalError for a code without a member.
GCCONTROL gcControlFromCode(int code);
// The member's name: "GCSTOP" ... "GCSETSTEPMUL".
std::string_view toString(GCCONTROL command);

}  // namespace wendgate::lua
