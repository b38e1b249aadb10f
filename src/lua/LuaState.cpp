#include "lua/LuaState.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <malloc.h>

#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "lua/PatternDepth.h"
#include "lua/StateBudget.h"

namespace wendgate::lua {

namespace {

// The library is built with popen and dynamic loading; scripts get the plain
// build's behaviour instead: io.popen refuses, package.loadlib fails, and the
// two C-module searchers find files along package.cpath as usual but refuse
// to load what they find. Written in Lua so that the refusals are raised by
// Lua itself, never by host code. The searchers keep their own references
// to what they use, so scripts changing the libraries do not change them.
constexpr const char* plainBuildSetup = R"lua(
local error, type, open, close = error, type, io.open, io.close
local gsub, gmatch, match, concat = string.gsub, string.gmatch, string.match, table.concat
local package = package
local notEnabled = "dynamic libraries not enabled; check your Lua installation"

io.popen = function()
  error("'popen' not supported", 2)
end

package.loadlib = function()
  return nil, notEnabled, "absent"
end

local function findFile(name, pathName)
  local path = package[pathName]
  if type(path) ~= "string" and type(path) ~= "number" then
    error("'package." .. pathName .. "' must be a string", 0)
  end
  name = gsub(name, "%.", "/")
  local tried = {}
  for template in gmatch(path, "[^;]+") do
    local fileName = gsub(template, "%?", function() return name end)
    local file = open(fileName, "r")
    if file then
      close(file)
      return fileName
    end
    tried[#tried + 1] = "\n\tno file '" .. fileName .. "'"
  end
  return nil, concat(tried)
end

local function refuse(name, fileName)
  error("error loading module '" .. name .. "' from file '" .. fileName .. "':\n\t" .. notEnabled, 0)
end

package.loaders[3] = function(name)
  local fileName, tried = findFile(name, "cpath")
  if not fileName then return tried end
  refuse(name, fileName)
end

package.loaders[4] = function(name)
  local root = match(name, "^([^.]*)%.")
  if not root then return end
  local fileName, tried = findFile(root, "cpath")
  if not fileName then return tried end
  refuse(name, fileName)
end
)lua";

// Under a CPU limit the count hook must stay: debug.sethook could take it off
// a thread (or a coroutine) and leave a loop nothing stops. The rest of the
// debug library stays as it is.
constexpr const char* keptHookSetup = R"lua(
debug.sethook = function() end
)lua";

void runSetupChunk(LuaStateHandle state, const char* source) {
    int status = loadChunk(state, source, "=[library setup]");
    if (status == 0) status = callFunction(state, 0, 0);
    if (status != 0) {
        std::string message = toStringAt(state, -1);
        popValues(state, 1);
        throw KoL::InternalError("cannot set up the standard libraries: " + message);
    }
}

// glibc keeps freed memory in its arenas for reuse; a state that held this
// much would otherwise leave it there for the life of the process.
constexpr std::size_t trimAfterPeakBytes = 16 << 20;

}  // namespace

LuaStateHandle newState(const StateLimits& limits) {
    auto budget = std::make_unique<StateBudget>();
    budget->limits = limits;
    LuaStateHandle state = newBudgetedState(budget.get());
    if (!state) throw KoL::InternalError("cannot create a Lua state (out of memory)");
    budget.release();  // the state's own now; closeState frees it
    return state;
}

void openStandardLibraries(LuaStateHandle state) {
    luaL_openlibs(state);
    limitPatternDepth(state);
    runSetupChunk(state, plainBuildSetup);
    const StateBudget* budget = budgetOf(state);
    if (budget && budget->cpuLimitNs != 0) runSetupChunk(state, keptHookSetup);
}

void closeState(LuaStateHandle state) {
    StateBudget* budget = budgetOf(state);
    // The finalisers that closing runs are the script's code: its memory cap
    // holds for them as for the rest of it (a state stopped for its CPU time
    // gives them none), or one that allocates in a loop would take all the
    // memory there is.
    if (budget) budget->luaRunning = true;
    lua_close(state);
    if (!budget) return;
    bool heldMuch = budget->peakBytes >= trimAfterPeakBytes;
    delete budget;
    if (heldMuch) malloc_trim(0);
}

}  // namespace wendgate::lua
