/*
 * Decides which host functions a Lua state gets: one table common to all run levels, then one
 * chosen by the level. Registration binds a single context from the run that builds the state and
 * passes it to every entry's installer. The name listing walks the same tables in the same order,
 * so it matches what registration sets without needing a Lua state.
 */
#include "scripting/HostFunctionRegistration.h"

#include <utility>

#include "base/Exceptions.h"
#include "scripting/ApiFunctions.h"
#include "scripting/AsyncSubmitPage.h"
#include "scripting/CharacterFunctions.h"
#include "scripting/HostFunctionEntry.h"
#include "scripting/MakeHref.h"
#include "scripting/ParseTableString.h"
#include "scripting/ReferenceData.h"
#include "scripting/StateFunctions.h"
#include "scripting/SubmitPage.h"

namespace wendgate {
namespace {

using Entries = std::vector<HostFunctionEntry>;

// The order of each table is the order of registration and must stay as it
// is.
const Entries& commonFunctions() {
    // Built at the first call and shared by all later ones. That works because entries hold no
    // request context; it is supplied only at install.
    static const Entries entries = {
        raw("make_href", [](const KoL::RefType&, lua::LuaStateHandle state) { return make_href_func(state); }),
        timedRaw("get_semirare_encounters", get_semirare_encounters),
        timedRaw("get_inventory_counts", get_inventory_counts),
        timedRaw("get_status_info", get_status_info),
        timedRaw("get_item_data_by_id", get_item_data_by_id),
        timedRaw("get_item_data_by_name", get_item_data_by_name),
        timedRaw("get_fallback_choicespoilers", get_fallback_choicespoilers),
        timedRaw("get_pulverize_groups", get_pulverize_groups),
        timedRaw("get_faxbot_monsterlist", get_faxbot_monsterlist),
        typed<std::string()>("get_current_wendgate_version", get_current_wendgate_version),
        typed<std::string()>("get_latest_wendgate_version", get_latest_wendgate_version),
        raw("wendgate_log_time_interval", wendgate_log_time_interval),
        typed<std::string()>("can_read_state", can_read_state),
        typed<std::string(std::string)>("parse_table_string", parse_table_string),
        timedTyped<std::string()>("get_recipes", get_recipes),
        typed<std::string()>("get_raw_charpane_text", get_raw_charpane_text),
    };
    return entries;
}

// Levels "automate" and "intercept": the scripts that may load pages.
const Entries& pageLoadingFunctions() {
    // State can be read and written here, but reset_fight_state is not offered.
    static const Entries entries = {
        typed<void(std::string, std::string, std::string)>("set_state", set_state),
        typed<std::string(std::string, std::string)>("get_state", get_state),
        raw("submit_page", submit_page_func),
        raw("async_submit_page", async_submit_page_func),
        timedRaw("get_api_itemid_info", get_api_itemid_info),
    };
    return entries;
}

// Level "printer": scripts read state and may reset the fight state, but get neither set_state nor
// the two page submitting functions.
const Entries& printerFunctions() {
    static const Entries entries = {
        typed<std::string(std::string, std::string)>("get_state", get_state),
        typed<void()>("reset_fight_state", reset_fight_state),
        timedRaw("get_api_itemid_info", get_api_itemid_info),
    };
    return entries;
}

// Level "process": what "printer" has, plus set_state.
const Entries& processFunctions() {
    static const Entries entries = {
        typed<void(std::string, std::string, std::string)>("set_state", set_state),
        typed<std::string(std::string, std::string)>("get_state", get_state),
        typed<void()>("reset_fight_state", reset_fight_state),
        timedRaw("get_api_itemid_info", get_api_itemid_info),
    };
    return entries;
}

// Level "whenever": chat state takes the place of the get_state and set_state pair, and there is
// no item lookup through the API.
const Entries& wheneverFunctions() {
    static const Entries entries = {
        typed<std::string()>("get_character_name", get_character_name),
        typed<std::string(std::string)>("get_player_id", get_player_id),
        typed<void(std::string, std::string)>("set_chat_state", set_chat_state),
        typed<std::string(std::string)>("get_chat_state", get_chat_state),
    };
    return entries;
}

// The level must match exactly, case included: "intercept" yields the page loading table, while
// "Intercept" or an empty text throws.
const Entries& levelFunctions(const std::string& level) {
    // Holds functions rather than the tables themselves, so that only the table asked for gets
    // built.
    static const std::pair<const char*, const Entries& (*)()> levels[] = {
        {"automate", pageLoadingFunctions}, {"intercept", pageLoadingFunctions}, {"printer", printerFunctions},
        {"process", processFunctions},      {"whenever", wheneverFunctions},
    };
    for (const auto& [name, entries] : levels)
        if (level == name) return entries();
    throw KoL::InternalError("Invalid Lua run level: " + level);
}

void install(const Entries& entries, lua::LuaStateHandle state, const BoundContext& context) {
    for (const auto& entry : entries) entry.install(state, context, entry.name);
}

}  // namespace

void registerHostFunctions(const KoL::RefType& ref, const std::string& level, lua::LuaStateHandle state) {
    BoundContext context(ref);
    // Runs before the level is looked up, so an unknown level throws with the common functions
    // already set. No name is in both tables, so the second install replaces none of the first.
    install(commonFunctions(), state, context);
    install(levelFunctions(level), state, context);
}

// For "printer" this gives the 16 common names followed by its own 3, 19 in all; an unknown level
// throws as in registration.
std::vector<std::string> hostFunctionNames(const std::string& level) {
    std::vector<std::string> names;
    // Pointers let the loop visit both shared tables without copying their entries.
    for (const auto* entries : {&commonFunctions(), &levelFunctions(level)})
        for (const auto& entry : *entries) names.push_back(entry.name);
    return names;
}

}  // namespace wendgate
