/*
 * Turns the loaded state maps into a JSON object of strings and takes such an object back in. Both
 * directions read the character, ascension number and day from the session map of a snapshot.
 * Loading checks the object's shape, then its turn count, character, ascension and day, each
 * deciding how much is accepted. The accepted maps are parsed into locals first and moved into the
 * state cell last, so a failure on the way leaves memory as it was.
 */
#include "state/StateJson.h"

#include <optional>

#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "state/StateStore.h"

namespace wendgate {
namespace {

using KoL::JsonValue;
using KoL::StateMap;

struct SessionFacts {
    std::string character;
    std::int64_t ascension;
    std::int64_t day;
};

std::string sessionVariable(const KoL::StateMaps& maps, const std::string& name) {
    auto found = maps.session.find(name);
    if (found == maps.session.end()) throw KoL::InternalError("Missing session state variable: " + name);
    return found->second;
}

std::int64_t wholeNumber(const std::string& text, const std::string& what) {
    auto number = maybeRead<std::int64_t>(text);
    if (!number) throw KoL::InternalError("Not a whole number in " + what + ": " + quoteText(text));
    return *number;
}

SessionFacts sessionFacts(const KoL::StateMaps& maps) {
    return {sessionVariable(maps, "character"),
            wholeNumber(sessionVariable(maps, "ascension number"), "session state variable ascension number"),
            wholeNumber(sessionVariable(maps, "day"), "session state variable day")};
}

JsonValue stringObject(std::vector<std::pair<std::string, std::string>> members) {
    std::vector<JsonValue::Member> values;
    for (auto& [name, value] : members) values.emplace_back(std::move(name), JsonValue::string(std::move(value)));
    return JsonValue::object(std::move(values));
}

KoL::InternalError malformed(const std::string& what) {
    return KoL::InternalError("Malformed stored state object: " + what);
}

// Every member of the stored object must be an object of strings.
void checkShape(const JsonValue& stored) {
    // Absent members pass here and are left to requiredText. Members that loading never reads are
    // checked too, so a single number among them fails the whole load, even when the object would
    // have been turned down as old.
    if (!stored.isObject()) throw malformed("not an object");
    for (const auto& [name, member] : stored.members()) {
        if (!member.isObject()) throw malformed("member " + name + " is not an object");
        for (const auto& [innerName, inner] : member.members())
            if (!inner.isString()) throw malformed("member " + name + "." + innerName + " is not a string");
    }
}

// Run checkShape on `stored` first: it ensures that the member found is an object and the field a
// string. Only their presence is tested here.
const std::string& requiredText(const JsonValue& stored, const std::string& member, const std::string& field) {
    const JsonValue* object = stored.find(member);
    if (!object) throw malformed("no member " + member);
    const JsonValue* text = object->find(field);
    if (!text) throw malformed("no member " + member + "." + field);
    return text->asString();
}

StateMap storedMap(const JsonValue& stored, const std::string& member) {
    const std::string& text = requiredText(stored, member, "state");
    auto map = maybeRead<StateMap>(text);
    if (!map) throw malformed("member " + member + ".state is not a state map");
    return std::move(*map);
}

const std::vector<std::string> nothingLoaded{"Nothing"};

}  // namespace

JsonValue makeStateJSON(const KoL::RefType& ref, std::int64_t turnsPlayed) {
    const KoL::StateMaps maps = loadedStateOf(ref).second;
    const SessionFacts facts = sessionFacts(maps);
    const std::string ascension = std::to_string(facts.ascension);
    // Built ahead of the whole object because the printed line shows its dump; it is moved into
    // the result afterwards.
    JsonValue timestamp = stringObject({{"turnsplayed", std::to_string(turnsPlayed)}});
    KoL::printLine("new server settings timestamp: (" + std::to_string(turnsPlayed) + "," + timestamp.dump() + ")");
    return JsonValue::object({
        {"character", stringObject({{"name", facts.character}, {"state", show(maps.character)}})},
        {"ascension", stringObject({{"ascension", ascension}, {"state", show(maps.ascension)}})},
        {"day", stringObject({{"ascension-day", ascension + "-" + std::to_string(facts.day)},
                              {"state", show(maps.day)}})},
        {"timestamp", std::move(timestamp)},
    });
}

std::vector<std::string> loadStateJSON(const KoL::RefType& ref, const JsonValue& stored, std::int64_t turnsPlayed) {
    const SessionFacts facts = sessionFacts(loadedStateOf(ref).second);
    checkShape(stored);

    if (!stored.find("timestamp")) {
        KoL::printLine("no turnsplayed timestamp for server settings");
        return nothingLoaded;
    }
    std::int64_t storedTurns = wholeNumber(requiredText(stored, "timestamp", "turnsplayed"), "stored turnsplayed");
    // An equal or higher stored count passes: with 121 turns played, a stored 120 loads nothing,
    // while 121 and 122 go on.
    if (storedTurns < turnsPlayed) {
        KoL::printLine("server settings are old (" + std::to_string(storedTurns) + "," + std::to_string(turnsPlayed) +
                       ")");
        return nothingLoaded;
    }

    KoL::printLine("loading character state");
    // Another character's object is no error; it loads nothing and leaves the maps alone.
    if (requiredText(stored, "character", "name") != facts.character) return nothingLoaded;
    StateMap character = storedMap(stored, "character");
    // Without a value the map in memory stays; an empty stored map is still a value and replaces
    // it.
    std::optional<StateMap> ascension, day;
    std::vector<std::string> scopes{"account", "skills"};

    KoL::printLine("loading ascension state");
    auto storedAscension = maybeRead<std::int64_t>(requiredText(stored, "ascension", "ascension"));
    // Text that is no whole number gives an empty optional, which equals no number, so it counts
    // as another ascension and only the character map is loaded. The day is looked at only inside
    // a matching ascension.
    if (storedAscension == facts.ascension) {
        ascension = storedMap(stored, "ascension");
        scopes.push_back("ascension flags");
        KoL::printLine("loading day state");
        // Must be put together as in makeStateJSON: ascension 12 and day 3 give "12-3". A stored
        // "12-2" keeps the day map in memory and leaves "day flags" out of the result.
        std::string currentDay = std::to_string(facts.ascension) + "-" + std::to_string(facts.day);
        if (requiredText(stored, "day", "ascension-day") == currentDay) {
            day = storedMap(stored, "day");
            scopes.push_back("day flags");
        }
    }

    // This changes memory only. Unlike setState it hands nothing to the state database, whose
    // tables keep their old rows until something such as mirrorStateIntoDatabase rewrites them.
    updateLoadedState(ref, [&](const KoL::StateKey&, KoL::StateMaps& maps) {
        maps.character = std::move(character);
        if (ascension) maps.ascension = std::move(*ascension);
        if (day) maps.day = std::move(*day);
    });
    return scopes;
}

}  // namespace wendgate
