/*
 * Moves the long-lived state between this program and the character's store on the game server.
 * Loading and storing both begin with a fresh fetch of the whole store, and storing posts that
 * whole store back with one member replaced. A failed or unreadable fetch therefore ends either
 * operation before it changes anything.
 */
#include "proxy/ServerSettings.h"

#include <algorithm>
#include <vector>

#include "base/Exceptions.h"
#include "base/Json.h"
#include "base/Notation.h"
#include "base/Util.h"
#include "kol/Api.h"
#include "kol/Http.h"
#include "state/StateJson.h"
#include "state/StateMirror.h"

namespace wendgate {
namespace {

constexpr std::string_view stateMemberName = "wendgate state";

std::string clientTag() { return "wendgate " + std::string(KoL::versionString) + " by Brannock"; }

// Fails before anything is applied or posted when the store's answer is not
// one JSON object (a game error page, an empty or cut-off answer).
KoL::JsonValue fetchActionBarStore(const KoL::RefType& ref) {
    std::string url =
        "/actionbar.php?action=fetch&for=wendgate+" + std::string(KoL::versionString) + "+by+Brannock&format=json";
    std::string answer = KoL::rawGet(url, ref);
    auto decoded = KoL::JsonValue::parse(answer);
    // Without this check a store would go on from a broken answer and post it back over the game's
    // own members.
    if (!decoded || !decoded->isObject())
        throw KoL::InternalError("The action bar store on the game server is not a JSON object");
    return std::move(*decoded);
}

}  // namespace

std::optional<std::string> loadSettingsFromServer(const KoL::RefType& ref) {
    KoL::JsonValue store = fetchActionBarStore(ref);
    const KoL::JsonValue* stored = store.find(stateMemberName);
    if (!stored) return std::nullopt;
    // The fetch renewed the status cache: this status is read after it.
    KoL::ApiInfo info = KoL::getApiInfo(ref);
    // The turn count goes in with the stored object, as it does when makeStateJSON builds one.
    std::vector<std::string> loaded = loadStateJSON(ref, *stored, info.apiTurnsPlayed());
    // Runs after the load, so that the database receives the state just read and not the earlier
    // one.
    mirrorStateIntoDatabase(ref);
    return show(loaded);
}

std::string storeSettingsOnServer(const KoL::RefType& ref) {
    KoL::JsonValue store = fetchActionBarStore(ref);
    KoL::ApiInfo info = KoL::getApiInfo(ref);
    KoL::JsonValue state = makeStateJSON(ref, info.apiTurnsPlayed());
    // Erasing before appending leaves exactly one member of this name, at the end, even when the
    // store held duplicates.
    store.eraseMembers(stateMemberName);
    store.members().emplace_back(std::string(stateMemberName), std::move(state));
    std::string bar = store.dump();
    KoL::rawPost("/actionbar.php", {{"action", "set"}, {"for", clientTag()}, {"format", "json"}, {"bar", bar}}, ref);
    return bar;
}

std::size_t characterCount(std::string_view utf8) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0
    // is 80 and does not, which makes one character.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace wendgate
