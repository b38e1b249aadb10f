#pragma once
// StackValue: the host value kinds that cross the Lua stack. Each kind has
//   push(state, value)  one new slot on top of the stack,
//   peek(state, index)  the slot read as the kind, or no value when the slot
//                       fails the kind's test (nothing is pushed or popped),
//   valueType()         the LuaValueType naming the kind (never looks at a
//                       value; used for the expected type in argument errors).
// The kinds: nothing (Unit), bool, int (the host integer), lua_Integer,
// double (which is also lua_Number), std::string (text, exact bytes), void*
// (pointer), NativeFunction and LuaStateHandle (thread).

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>

#include "base/Waiter.h"
#include "lua/LuaTypes.h"
#include "lua/LuaValues.h"

namespace wendgate::lua {

using Unit = KoL::Unit;

// The host integer kind and the library's integer kind must stay distinct.
static_assert(!std::is_same_v<int, lua_Integer>);

template <class T>
struct StackValue;

template <class T>
concept StackValueKind = requires(LuaStateHandle state, const T& value, int index) {
    StackValue<T>::push(state, value);
    { StackValue<T>::peek(state, index) } -> std::same_as<std::optional<T>>;
    { StackValue<T>::valueType() } -> std::same_as<LuaValueType>;
};

template <StackValueKind T>
void push(LuaStateHandle state, const T& value) {
    StackValue<T>::push(state, value);
}

template <StackValueKind T>
std::optional<T> peek(LuaStateHandle state, int index) {
    return StackValue<T>::peek(state, index);
}

template <StackValueKind T>
LuaValueType valueType() {
    return StackValue<T>::valueType();
}

template <>
struct StackValue<Unit> {
    static void push(LuaStateHandle state, const Unit&) { pushNil(state); }
    static std::optional<Unit> peek(LuaStateHandle state, int index) {
        if (valueTypeAt(state, index) != LuaValueType::TNIL) return std::nullopt;
        return Unit{};
    }
    static LuaValueType valueType() { return LuaValueType::TNIL; }
};

template <>
struct StackValue<bool> {
    static void push(LuaStateHandle state, const bool& value) { pushBoolean(state, value); }
    static std::optional<bool> peek(LuaStateHandle state, int index) {
        if (valueTypeAt(state, index) != LuaValueType::TBOOLEAN) return std::nullopt;
        return toBooleanAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TBOOLEAN; }
};

// Both integer kinds read the library's integer conversion of a number slot.
template <class T>
struct IntegerStackValue {
    static void push(LuaStateHandle state, const T& value) { pushInteger(state, static_cast<lua_Integer>(value)); }
    static std::optional<T> peek(LuaStateHandle state, int index) {
        if (!isNumberAt(state, index)) return std::nullopt;
        return static_cast<T>(toIntegerAt(state, index));
    }
    static LuaValueType valueType() { return LuaValueType::TNUMBER; }
};

template <>
struct StackValue<int> : IntegerStackValue<int> {};

template <>
struct StackValue<lua_Integer> : IntegerStackValue<lua_Integer> {};

template <>
struct StackValue<double> {
    static void push(LuaStateHandle state, const double& value) { pushNumber(state, value); }
    static std::optional<double> peek(LuaStateHandle state, int index) {
        if (!isNumberAt(state, index)) return std::nullopt;
        return toNumberAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TNUMBER; }
};

// Text is the slot's exact bytes; a number slot is turned into its string.
template <>
struct StackValue<std::string> {
    static void push(LuaStateHandle state, const std::string& value) { pushString(state, value); }
    static std::optional<std::string> peek(LuaStateHandle state, int index) {
        if (!isStringAt(state, index)) return std::nullopt;
        return toByteStringAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TSTRING; }
};

// Pushed as a light userdata; reads full and light userdata alike.
template <>
struct StackValue<void*> {
    static void push(LuaStateHandle state, void* const& value) { pushLightUserdata(state, value); }
    static std::optional<void*> peek(LuaStateHandle state, int index) {
        if (!isUserdataAt(state, index)) return std::nullopt;
        return toUserdataAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TUSERDATA; }
};

template <>
struct StackValue<NativeFunction> {
    static void push(LuaStateHandle state, const NativeFunction& value) { pushNativeFunction(state, value); }
    static std::optional<NativeFunction> peek(LuaStateHandle state, int index) {
        if (!isNativeFunctionAt(state, index)) return std::nullopt;
        return toNativeFunctionAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TFUNCTION; }
};

// A thread can only be pushed onto itself: the value given is not used.
template <>
struct StackValue<LuaStateHandle> {
    static void push(LuaStateHandle state, const LuaStateHandle&) { pushThread(state); }
    static std::optional<LuaStateHandle> peek(LuaStateHandle state, int index) {
        if (valueTypeAt(state, index) != LuaValueType::TTHREAD) return std::nullopt;
        return toThreadAt(state, index);
    }
    static LuaValueType valueType() { return LuaValueType::TTHREAD; }
};

}  // namespace wendgate::lua
