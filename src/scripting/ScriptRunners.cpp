/*
 * Connects the page pipeline to the script engine: each runner gathers its request data into named
 * parameters, runs its script through runLuaScript and checks the shape of what came back. Four of
 * them share runPageScript and differ only in their Runner constant; the intercept runner has its
 * own path because it has no fetched page to pass and expects two values. A script that ran but
 * returned the wrong values becomes a ScriptFailure like one that stopped with an error, so
 * callers handle a single kind of failure.
 */
#include "scripting/ScriptRunners.h"

#include <utility>

#include "base/Notation.h"
#include "kol/Command.h"
#include "scripting/ScriptEngine.h"

namespace wendgate {
namespace {

// What sets one script apart from another. The file and level together also form the engine's
// cache key, so changing either one makes the script use a different cached state.
struct Runner {
    const char* scriptFile;
    const char* level;
    const char* failurePrefix;
    const char* expected;  // what the script must return, for the player
};

constexpr const char* oneString = "one string";
constexpr Runner processPage{"scripts/process-page.lua", "process", "Lua process call error, return values = ",
                             oneString};
constexpr Runner printer{"scripts/printer.lua", "printer", "Lua printer call error, return values = ", oneString};
// The level "whenever" makes the engine bypass the session cache, so globals set by one chat run
// are gone in the next.
constexpr Runner chat{"scripts/chat.lua", "whenever", "Lua chat call error, return values = ", oneString};
constexpr Runner automate{"scripts/automate.lua", "automate", "Lua automate call error, return values = ",
                          oneString};
constexpr Runner intercept{"scripts/intercept.lua", "intercept", "Lua intercept call error, return values = ",
                           "two strings, the page text and its URL"};

// The parameters as the pair list "[("name","value"),...]", in the
// caller's order.
std::string parametersText(const KoL::NameValuePairs& parameters) { return show(parameters); }

// "process-page.lua returned 2 values (string, number); it must return one
// string".
std::string wrongResultsSummary(const Runner& runner, const ScriptResults& results) {
    // With no results this gives "chat.lua returned no value; it must return one string". The
    // types are listed because a count alone would not explain a single value of the wrong kind,
    // as in "returned 1 value (nil)".
    std::string summary = scriptName(runner.scriptFile) + " returned ";
    if (results.empty()) {
        summary += "no value";
    } else {
        summary += std::to_string(results.size()) + (results.size() == 1 ? " value (" : " values (");
        // The separator goes before every type except the first, at index 0.
        for (std::size_t i = 0; i < results.size(); ++i) summary += (i ? ", " : "") + results[i].type;
        summary += ")";
    }
    return summary + "; it must return " + runner.expected;
}

ScriptFailure wrongResults(const Runner& runner, const ScriptResults& results) {
    std::vector<std::optional<std::string>> values;
    // A nil or table has no bytes and stays in the list as an empty optional, so the message still
    // shows how many values came back and in which position.
    for (const auto& result : results) values.push_back(result.bytes);
    return ScriptFailure{runner.failurePrefix + show(values), "", wrongResultsSummary(runner, results)};
}

// process-page.lua, printer.lua, chat.lua and automate.lua: one string.
ScriptOutcome<std::string> runPageScript(const Runner& runner, const KoL::RefType& ref, const KoL::Uri& requestUri,
                                         const KoL::Uri& finalUri, const std::string& pageText,
                                         const KoL::NameValuePairs& parameters) {
    // path and query describe the address the page finally came from, requestpath and requestquery
    // the one that was asked for. The submitted parameters travel as one text, since the script's
    // table holds only strings under fixed names.
    KoL::NameValuePairs scriptParameters = {
        {"path", finalUri.path},
        {"query", finalUri.query},
        {"raw_input_params", parametersText(parameters)},
        {"requestpath", requestUri.path},
        {"requestquery", requestUri.query},
    };
    auto outcome = runLuaScript(runner.level, runner.scriptFile, ref, scriptParameters, pageText);
    // Script errors pass through unchanged, with the message, traceback and summary the engine
    // gave them.
    if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return std::move(*failure);
    auto& results = std::get<ScriptResults>(outcome);
    // Exactly one value with bytes is accepted. A script returning the number 42 therefore
    // succeeds with the text "42", while nil, a table, or a string followed by a second value goes
    // to wrongResults.
    if (results.size() == 1 && results[0].bytes) return std::move(*results[0].bytes);
    return wrongResults(runner, results);
}

}  // namespace

const std::vector<std::string>& pipelineScriptFiles() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A new Runner has to be added here by hand to be listed.
    static const std::vector<std::string> files = {processPage.scriptFile, printer.scriptFile, automate.scriptFile,
                                                   intercept.scriptFile, chat.scriptFile};
    return files;
}

ScriptOutcome<std::string> runProcessPageScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                                const KoL::Uri& finalUri, const std::string& pageText,
                                                const KoL::NameValuePairs& parameters) {
    return runPageScript(processPage, ref, requestUri, finalUri, pageText, parameters);
}

ScriptOutcome<std::string> runPrinterScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                            const KoL::Uri& finalUri, const std::string& pageText,
                                            const KoL::NameValuePairs& parameters) {
    return runPageScript(printer, ref, requestUri, finalUri, pageText, parameters);
}

ScriptOutcome<std::string> runAutomateScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                             const KoL::Uri& finalUri, const std::string& pageText,
                                             const KoL::NameValuePairs& parameters) {
    return runPageScript(automate, ref, requestUri, finalUri, pageText, parameters);
}

ScriptOutcome<std::string> runChatScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                         const KoL::Uri& finalUri, const std::string& pageText,
                                         const KoL::NameValuePairs& parameters) {
    return runPageScript(chat, ref, requestUri, finalUri, pageText, parameters);
}

ScriptOutcome<InterceptedPage> runInterceptScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                                  const KoL::NameValuePairs& parameters,
                                                  const std::string& requestType) {
    // Carries request_type in place of path and query, because no page has been fetched yet and
    // there is no final address.
    KoL::NameValuePairs scriptParameters = {
        {"requestpath", requestUri.path},
        {"requestquery", requestUri.query},
        {"raw_input_params", parametersText(parameters)},
        {"request_type", requestType},
    };
    // The page text is empty because the script produces the whole page itself.
    auto outcome = runLuaScript(intercept.level, intercept.scriptFile, ref, scriptParameters, "");
    if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return std::move(*failure);
    auto& results = std::get<ScriptResults>(outcome);
    // Both values must have bytes before either is read. The second is then parsed as a URI, and a
    // parse error is raised from here instead of becoming a ScriptFailure.
    if (results.size() == 2 && results[0].bytes && results[1].bytes)
        return InterceptedPage{*results[0].bytes, KoL::mkUri(*results[1].bytes)};
    return wrongResults(intercept, results);
}

}  // namespace wendgate
