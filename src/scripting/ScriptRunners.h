#pragma once
// The five script runners: the page pipeline's only entry into the script
// host. Each runs one script file of "scripts/" at its run level and returns
// the script's new page text (intercept.lua: text and URI) or the script's
// failure; the caller decides what replaces the page on failure. A runner
// raises only when the script cannot be run at all (a Lua state that cannot
// be set up, a script file that cannot be read) and, for intercept.lua, when
// the returned URL does not parse.

#include <string>
#include <vector>

#include "base/Uri.h"
#include "base/UtilTypes.h"
#include "scripting/ScriptFailure.h"

namespace wendgate {

struct InterceptedPage {
    std::string pageText;
    KoL::Uri pageUri;
};

// The files of the five scripts the runners run ("scripts/process-page.lua"
// and the others), for the check at start.
const std::vector<std::string>& pipelineScriptFiles();

// "scripts/process-page.lua" at level "process", on every fetched game page.
ScriptOutcome<std::string> runProcessPageScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                                const KoL::Uri& finalUri, const std::string& pageText,
                                                const KoL::NameValuePairs& parameters);
// "scripts/printer.lua" at level "printer", just before the page is answered.
ScriptOutcome<std::string> runPrinterScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                            const KoL::Uri& finalUri, const std::string& pageText,
                                            const KoL::NameValuePairs& parameters);
// "scripts/automate.lua" at level "automate", on the result of a page load.
ScriptOutcome<std::string> runAutomateScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                             const KoL::Uri& finalUri, const std::string& pageText,
                                             const KoL::NameValuePairs& parameters);
// "scripts/chat.lua" at level "whenever", in a fresh Lua state closed after the run.
ScriptOutcome<std::string> runChatScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                         const KoL::Uri& finalUri, const std::string& pageText,
                                         const KoL::NameValuePairs& parameters);
// "scripts/intercept.lua" at level "intercept": the whole answer to a request
// in place of the game server's page; requestType is "GET" or "POST".
ScriptOutcome<InterceptedPage> runInterceptScript(const KoL::RefType& ref, const KoL::Uri& requestUri,
                                                  const KoL::NameValuePairs& parameters,
                                                  const std::string& requestType);

}  // namespace wendgate
