#pragma once
// The script engine's entry: runs a script file at a run level on a Lua
// state prepared for it. Pages of a loaded session run in the session's
// cached state of (file, level), built on first use; the level "whenever"
// and requests whose state is not loaded run in a fresh state closed after
// the run.

#include <string>

#include "base/UtilTypes.h"
#include "lua/LuaState.h"
#include "scripting/ScriptFailure.h"

namespace wendgate {

// The file is a path relative to the working directory, such as
// "scripts/printer.lua". A script that does not load or whose top-level
// code fails is a failure and is never cached, so the next run tries
// again. Every state keeps to the limits of the settings (see
// ScriptLimitSettings.h); a run that one of them cut off fails, and its
// cached state is closed and dropped, so the next run builds a new one.
// Each step (setting the state up, a call with the closing of a fresh or
// cut-off state) runs on the calling thread, watched under a CPU limit
// (base/WatchedSteps.h): a thread the limit cannot stop is given up and
// never returns from here; its callers' owed pieces get the error of a
// stopped run, the console says so once, and a cached state it held is
// taken out of the cache for the runs that wait for it. A file that cannot
// be read, an unknown level, a setting that does not read and failures of
// the binding are raised.
ScriptOutcome<ScriptResults> runLuaScript(const std::string& level, const std::string& scriptFile,
                                          const KoL::RefType& ref, const KoL::NameValuePairs& parameters,
                                          const std::string& pageText);

// A new state with the standard libraries, the host functions of the level
// and wendgate_debug_print, the traceback handler in stack slot 1, and the
// value the file's code returned in wendgate_stored_wrapped_function.
ScriptOutcome<lua::OwnedState> setupLuaInstance(const KoL::RefType& ref, const std::string& scriptFile,
                                                const std::string& level);

}  // namespace wendgate
