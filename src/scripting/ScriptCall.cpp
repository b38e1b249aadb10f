/*
 * Calls a script's stored function once on a prepared Lua state and turns what comes back into
 * results or a failure. The run goes through logged steps in a fixed order: the call line, stack
 * preparation, the protected call and the collection of results. Slot 1 of the stack holds the
 * traceback handler throughout, so the function goes to slot 2 and its results start there. A
 * stored value that cannot be called skips the call but takes the same failure path as a script
 * error.
 */
#include "scripting/ScriptCall.h"

#include <exception>
#include <optional>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Notation.h"
#include "base/TextLog.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "scripting/LuaErrorReport.h"
#include "scripting/ScriptValues.h"

namespace wendgate {
namespace {

using namespace lua;

// The pointer refers into the given list and is valid only as long as that list; null means the
// name is absent, which differs from an empty value.
const std::string* firstValueOf(const KoL::NameValuePairs& parameters, const std::string& name) {
    for (const auto& [key, value] : parameters)
        if (key == name) return &value;
    return nullptr;
}

// "run_lua_code:<file> [Just "<path>", param length <n>, no text]".
std::string callLine(const std::string& scriptFile, const KoL::NameValuePairs& parameters) {
    const std::string* path = firstValueOf(parameters, "path");
    const std::string* inputParams = firstValueOf(parameters, "raw_input_params");
    const std::string* text = firstValueOf(parameters, "text");
    std::string line = "run_lua_code:" + scriptFile + " [";
    line += path ? "Just " + quoteText(*path) : "Nothing";
    line += ", param length " + std::to_string(inputParams ? inputParams->size() : 0);
    line += text ? ", text length " + std::to_string(text->size()) + "]" : ", no text]";
    return line;
}

// Lua's status of an error raised at run time.
constexpr int runtimeErrorStatus = 2;

// A function, or a value Lua can call through its "__call" metamethod.
bool isCallableAt(LuaStateHandle state, int index) {
    if (valueTypeAt(state, index) == LuaValueType::TFUNCTION) return true;
    // Without a metatable there is nothing to pop, so this early return leaves the stack as it
    // was.
    if (!getMetatableAt(state, index)) return false;
    pushString(state, "__call");
    rawGetAt(state, -2);
    bool callable = !isNilAt(state, -1);
    // Drops the looked-up field and the metatable, so the tested value is on top again.
    popValues(state, 2);
    return callable;
}

// What the file's code returned instead of the script's function: Lua would
// only say "attempt to call a nil value".
std::string notAFunctionMessage(LuaStateHandle state, int index) {
    LuaValueType type = valueTypeAt(state, index);
    return "the file must return a function, as in return function(page) ... end; its code returned " +
           (type == LuaValueType::TNIL ? std::string("nothing or nil") : "a " + typeName(state, type));
}

}  // namespace

ScriptOutcome<ScriptResults> run_lua_code(const KoL::RefType& ref, const std::string& scriptFile,
                                          const KoL::NameValuePairs& parameters, const std::string& pageText,
                                          LuaStateHandle state) {
    // A failure to log is printed and the run goes on.
    try {
        luaTimedLog(ref, callLine(scriptFile, parameters), [] {});
    } catch (...) {
        KoL::printLine("run_lua_code error: " + KoL::failureText(std::current_exception()));
    }

    std::optional<std::string> notAFunction;
    logTimeInterval(ref, "prepare for lua code", [&] {
        int height = getTop(state);
        // Leftovers above the handler would shift the slots used below: with a height of 3, two
        // values are popped and slot 1 stays.
        if (height > 1) {
            KoL::printLine("Warning: Lua top is " + std::to_string(height));
            popValues(state, height - 1);
        }
        rawGetGlobal(state, storedFunctionGlobal);
        if (!isCallableAt(state, -1)) {
            notAFunction = notAFunctionMessage(state, -1);
            popValues(state, 1);
            return;
        }
        pushStringTable(state, parameters);
        // Set after the parameters, so the page text replaces a parameter that is also named
        // "text".
        pushString(state, "text");
        pushByteString(state, pageText);
        setTable(state, -3);
    });
    if (notAFunction) {
        // Reported as an error of the call, which never ran.
        pushString(state, *notAFunction);
        // Clears the traceback of any earlier error, which the report would otherwise show for
        // this one.
        pushString(state, "");
        rawSetGlobal(state, tracebackGlobal);
    }

    int status = notAFunction ? runtimeErrorStatus : logTimeInterval(ref, "run lua code: " + scriptFile, [&] {
        return protectedCall(state, 1, multipleResults, 1);
    });

    return logTimeInterval(ref, "retrieving results", [&]() -> ScriptOutcome<ScriptResults> {
        if (status == 0) {
            int height = getTop(state);
            ScriptResults results;
            // With a height of 3 the results are slots 2 and 3; with a height of 1 the list stays
            // empty and nothing is popped.
            for (int i = 2; i <= height; ++i) {
                ScriptResult result{std::nullopt, typeName(state, valueTypeAt(state, i))};
                if (isStringAt(state, i)) result.bytes = toByteStringAt(state, i);
                results.push_back(std::move(result));
            }
            popValues(state, height - 1);
            return results;
        }
        ScriptFailure failure = reportLuaError(state, "lua-call error", "call-traceback: ");
        // Built before the message gets its "error running code" prefix below, so the summary
        // holds the bare error text.
        failure.summary = failureSummary(scriptFile, notAFunction ? "cannot run" : "stopped with an error",
                                         failure.message);
        // Removes both the error value and the traceback that the report pushed above it.
        setTop(state, 1);
        failure.message = "error running code (" + scriptFile + "):\n" + failure.message;
        return failure;
    });
}

}  // namespace wendgate
