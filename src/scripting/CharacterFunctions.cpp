/*
 * Gives scripts the character, player, recipe and version lookups, each one handed straight to the
 * code that fetches it. The timing function instead works on the raw Lua stack and runs a script
 * function in a protected call.
 */
#include "scripting/CharacterFunctions.h"

#include "base/Exceptions.h"
#include "base/TextLog.h"
#include "gamedata/CacheFiles.h"
#include "gamedata/VersionCheck.h"
#include "kol/Api.h"
#include "kol/Info.h"
#include "lua/LuaStack.h"
#include "lua/LuaValues.h"
#include "scripting/ErrorValueText.h"

namespace wendgate {

std::string get_character_name(const KoL::RefType& ref) { return KoL::getApiInfo(ref).apiCharName(); }

std::string get_player_id(const KoL::RefType& ref, const std::string& name) {
    auto id = KoL::getPlayerId(name, ref);
    return id ? std::to_string(*id) : "-1";
}

std::string get_raw_charpane_text(const KoL::RefType& ref) { return KoL::getCharpane(ref); }

std::string get_recipes() { return readCacheFile(CacheDirectory{}.file(recipesFile)); }

std::string get_current_wendgate_version() { return getCurrentVersion(); }

std::string get_latest_wendgate_version() { return getLatestVersion(); }

int wendgate_log_time_interval(const KoL::RefType& ref, lua::LuaStateHandle state) {
    const std::string name = "wendgate_log_time_interval";
    if (lua::getTop(state) < 2) throw KoL::UserError("Not enough parameters to " + name);
    if (!lua::isStringAt(state, 1)) throw KoL::UserError("Wrong parameters to " + name);
    std::string label = lua::toStringAt(state, 1);
    lua::setTop(state, 2);
    // With the stack cut to two slots and the label removed, the function is alone in slot 1 and
    // its results replace it from there. So the final top is their count: three returned values
    // give 3.
    lua::removeAt(state, 1);
    int status =
        logTimeInterval(ref, "lua:" + label, [&] { return lua::protectedCall(state, 0, lua::multipleResults, 0); });
    // Thrown only after the timing call has returned, so a failing function is timed too.
    if (status != 0) throw KoL::UserError(errorValueText(state, -1));
    return lua::getTop(state);
}

}  // namespace wendgate
