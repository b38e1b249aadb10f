/*
 * Checks at compile time that the types, constants and enumerations declared without the Lua
 * headers agree with lua.h, and converts both enumerations to and from the library's int codes and
 * to names. Because of the checks, a conversion is a plain cast. Codes coming from the library
 * pass a range test first, and names are looked up by position in two tables that follow the order
 * of the codes.
 */
#include "lua/LuaTypes.h"

#include <lua.h>

#include <array>
#include <string>
#include <type_traits>

#include "base/Exceptions.h"

namespace wendgate::lua {

// The unqualified name is this namespace's alias, the one with :: the library's. They must be the
// same type, as values and function pointers pass to the library without a cast.
static_assert(std::is_same_v<lua_Integer, ::lua_Integer>);
static_assert(std::is_same_v<lua_Number, ::lua_Number>);
static_assert(std::is_same_v<NativeFunction, ::lua_CFunction>);
static_assert(multipleResults == LUA_MULTRET);
static_assert(registryIndex == LUA_REGISTRYINDEX);
static_assert(environmentIndex == LUA_ENVIRONINDEX);
static_assert(globalsIndex == LUA_GLOBALSINDEX);
// One sample pins the formula: upvalueIndex(3) is -10002 - 3 = -10005.
static_assert(upvalueIndex(3) == lua_upvalueindex(3));

static_assert(static_cast<int>(LuaValueType::TNONE) == LUA_TNONE);
static_assert(static_cast<int>(LuaValueType::TNIL) == LUA_TNIL);
static_assert(static_cast<int>(LuaValueType::TBOOLEAN) == LUA_TBOOLEAN);
static_assert(static_cast<int>(LuaValueType::TLIGHTUSERDATA) == LUA_TLIGHTUSERDATA);
static_assert(static_cast<int>(LuaValueType::TNUMBER) == LUA_TNUMBER);
static_assert(static_cast<int>(LuaValueType::TSTRING) == LUA_TSTRING);
static_assert(static_cast<int>(LuaValueType::TTABLE) == LUA_TTABLE);
static_assert(static_cast<int>(LuaValueType::TFUNCTION) == LUA_TFUNCTION);
static_assert(static_cast<int>(LuaValueType::TUSERDATA) == LUA_TUSERDATA);
static_assert(static_cast<int>(LuaValueType::TTHREAD) == LUA_TTHREAD);

static_assert(static_cast<int>(GCCONTROL::GCSTOP) == LUA_GCSTOP);
static_assert(static_cast<int>(GCCONTROL::GCRESTART) == LUA_GCRESTART);
static_assert(static_cast<int>(GCCONTROL::GCCOLLECT) == LUA_GCCOLLECT);
static_assert(static_cast<int>(GCCONTROL::GCCOUNT) == LUA_GCCOUNT);
static_assert(static_cast<int>(GCCONTROL::GCCOUNTB) == LUA_GCCOUNTB);
static_assert(static_cast<int>(GCCONTROL::GCSTEP) == LUA_GCSTEP);
static_assert(static_cast<int>(GCCONTROL::GCSETPAUSE) == LUA_GCSETPAUSE);
static_assert(static_cast<int>(GCCONTROL::GCSETSTEPMUL) == LUA_GCSETSTEPMUL);

namespace {

// Ordered by code starting at -1, so a name sits one place after its code.
constexpr std::array<std::string_view, 10> valueTypeNames = {
    "TNONE", "TNIL", "TBOOLEAN", "TLIGHTUSERDATA", "TNUMBER", "TSTRING", "TTABLE", "TFUNCTION", "TUSERDATA", "TTHREAD"};

constexpr std::array<std::string_view, 8> gcControlNames = {
    "GCSTOP", "GCRESTART", "GCCOLLECT", "GCCOUNT", "GCCOUNTB", "GCSTEP", "GCSETPAUSE", "GCSETSTEPMUL"};

}  // namespace

int valueTypeCode(LuaValueType type) { return static_cast<int>(type); }

LuaValueType valueTypeFromCode(int code) {
    // Testing the two ends is enough because the codes run from -1 to 8 without a gap.
    if (code < LUA_TNONE || code > LUA_TTHREAD)
        throw KoL::InternalError("no Lua value type has the code " + std::to_string(code));
    return static_cast<LuaValueType>(code);
}

std::string_view toString(LuaValueType type) {
    // The shift by one turns TNONE (-1) into position 0 and TTHREAD (8) into 9. A value cast from
    // outside the enumeration makes at() throw std::out_of_range.
    return valueTypeNames.at(static_cast<std::size_t>(valueTypeCode(type) + 1));
}

int gcControlCode(GCCONTROL command) { return static_cast<int>(command); }

GCCONTROL gcControlFromCode(int code) {
    if (code < LUA_GCSTOP || code > LUA_GCSETSTEPMUL)
        throw KoL::InternalError("no Lua collector command has the code " + std::to_string(code));
    return static_cast<GCCONTROL>(code);
}

std::string_view toString(GCCONTROL command) {
    // No shift here, since these codes start at 0: GCSTEP (5) is position 5.
    return gcControlNames.at(static_cast<std::size_t>(gcControlCode(command)));
}

}  // namespace wendgate::lua
