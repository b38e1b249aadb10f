/*
 * Runs a prepared script once and turns what it leaves on the Lua stack into C++ results or a
 * failure. The work goes through three timed steps that share the stack: the function and its
 * argument table are pushed above the handler in slot 1, the protected call replaces them with
 * results or an error value, and the last step reads these and clears them. The handler must stay
 * in slot 1 throughout, since the call refers to it by that index.
 */
#include "scripting/ScriptCall.h"

#include <exception>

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

const std::string* firstValueOf(const KoL::NameValuePairs& parameters, const std::string& name) {
    for (const auto& [key, value] : parameters)
        if (key == name) return &value;
    // Null tells an absent parameter from an empty one. The pointer otherwise refers into the
    // caller's list.
    return nullptr;
}

// "run_lua_code:<file> [Just "<path>", param length <n>, no text]".
std::string callLine(const std::string& scriptFile, const KoL::NameValuePairs& parameters) {
    const std::string* path = firstValueOf(parameters, "path");
    const std::string* inputParams = firstValueOf(parameters, "raw_input_params");
    const std::string* text = firstValueOf(parameters, "text");
    std::string line = "run_lua_code:" + scriptFile + " [";
    line += path ? "Just " + quoteText(*path) : "Nothing";
    // This is the byte length of "raw_input_params", not a count of parameters; absent and empty
    // both show 0.
    line += ", param length " + std::to_string(inputParams ? inputParams->size() : 0);
    line += text ? ", text length " + std::to_string(text->size()) + "]" : ", no text]";
    return line;
}

}  // namespace

ScriptOutcome<ScriptResults> run_lua_code(const KoL::RefType& ref, const std::string& scriptFile,
                                          const KoL::NameValuePairs& parameters, const std::string& pageText,
                                          LuaStateHandle state) {
    // A failure to log the call is printed and the script still runs.
    try {
        luaTimedLog(ref, callLine(scriptFile, parameters), [] {});
    } catch (...) {
        KoL::printLine("run_lua_code error: " + KoL::failureText(std::current_exception()));
    }

    logTimeInterval(ref, "prepare for lua code", [&] {
        int height = getTop(state);
        // Anything above the handler is left over from earlier work; removing it puts the function
        // in slot 2, where results are later read from.
        if (height > 1) {
            KoL::printLine("Warning: Lua top is " + std::to_string(height));
            popValues(state, height - 1);
        }
        rawGetGlobal(state, storedFunctionGlobal);
        pushStringTable(state, parameters);
        pushString(state, "text");
        pushByteString(state, pageText);
        // With the key and value pushed, the table is third from the top. Storing this last lets
        // the page text replace a parameter that is also named "text".
        setTable(state, -3);
    });

    int status = logTimeInterval(ref, "run lua code: " + scriptFile,
                                 [&] { return protectedCall(state, 1, multipleResults, 1); });

    return logTimeInterval(ref, "retrieving results", [&]() -> ScriptOutcome<ScriptResults> {
        if (status == 0) {
            int height = getTop(state);
            ScriptResults results;
            // Three results give a height of 4 and are read from slots 2 to 4; no results leave
            // the height at 1 and the list empty. Numbers carry bytes as well as strings do, while
            // other types carry just their type name.
            for (int i = 2; i <= height; ++i) {
                ScriptResult result{std::nullopt, typeName(state, valueTypeAt(state, i))};
                if (isStringAt(state, i)) result.bytes = toByteStringAt(state, i);
                results.push_back(std::move(result));
            }
            popValues(state, height - 1);
            return results;
        }
        ScriptFailure failure = reportLuaError(state, "lua-call error", "call-traceback: ");
        // The summary needs the bare error text, so it is formed before the message gets its
        // prefix below.
        failure.summary = failureSummary(scriptFile, "stopped with an error", failure.message);
        // Drops both the error value and the traceback that the report pushed above it.
        setTop(state, 1);
        failure.message = "error running code (" + scriptFile + "):\n" + failure.message;
        return failure;
    });
}

}  // namespace wendgate
