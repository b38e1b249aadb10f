#include "scripting/ScriptRunners.h"

#include <utility>

#include "base/Notation.h"
#include "kol/Command.h"
#include "scripting/ScriptEngine.h"

namespace wendgate {
namespace {

struct Runner {
    const char* scriptFile;
    const char* level;
    const char* failurePrefix;
};

constexpr Runner processPage{"scripts/process-page.lua", "process", "Lua process call error, return values = "};
constexpr Runner printer{"scripts/printer.lua", "printer", "Lua printer call error, return values = "};
constexpr Runner chat{"scripts/chat.lua", "whenever", "Lua chat call error, return values = "};
constexpr Runner automate{"scripts/automate.lua", "automate", "Lua automate call error, return values = "};
constexpr Runner intercept{"scripts/intercept.lua", "intercept", "Lua intercept call error, return values = "};

// The parameters as the pair list "[("name","value"),...]", in the
// caller's order.
std::string parametersText(const KoL::NameValuePairs& parameters) { return show(parameters); }

ScriptFailure wrongResults(const Runner& runner, const ScriptResults& results) {
    return ScriptFailure{runner.failurePrefix + show(results), ""};
}

// process-page.lua, printer.lua, chat.lua and automate.lua: one string.
ScriptOutcome<std::string> runPageScript(const Runner& runner, const KoL::RefType& ref, const KoL::Uri& requestUri,
                                         const KoL::Uri& finalUri, const std::string& pageText,
                                         const KoL::NameValuePairs& parameters) {
    KoL::NameValuePairs scriptParameters = {
        {"path", finalUri.path},
        {"query", finalUri.query},
        {"raw_input_params", parametersText(parameters)},
        {"requestpath", requestUri.path},
        {"requestquery", requestUri.query},
    };
    auto outcome = runLuaScript(runner.level, runner.scriptFile, ref, scriptParameters, pageText);
    if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return std::move(*failure);
    auto& results = std::get<ScriptResults>(outcome);
    if (results.size() == 1 && results[0]) return std::move(*results[0]);
    return wrongResults(runner, results);
}

}  // namespace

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
    KoL::NameValuePairs scriptParameters = {
        {"requestpath", requestUri.path},
        {"requestquery", requestUri.query},
        {"raw_input_params", parametersText(parameters)},
        {"request_type", requestType},
    };
    auto outcome = runLuaScript(intercept.level, intercept.scriptFile, ref, scriptParameters, "");
    if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return std::move(*failure);
    auto& results = std::get<ScriptResults>(outcome);
    if (results.size() == 2 && results[0] && results[1]) return InterceptedPage{*results[0], KoL::mkUri(*results[1])};
    return wrongResults(intercept, results);
}

}  // namespace wendgate
