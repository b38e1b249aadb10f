#include "state/PageLoadLog.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/SecretMask.h"
#include "state/CharacterFiles.h"
#include "state/LocalTime.h"
#include "state/StateStore.h"
#include "base/TextLog.h"

namespace wendgate {
namespace {

std::string requiredSessionVariable(const KoL::RefType& ref, const std::string& name) {
    auto value = getState(ref, "session", name);
    if (!value) throw KoL::InternalError("Missing session state variable while logging: " + name);
    return std::move(*value);
}

}  // namespace

std::string loggedStateText(const std::optional<KoL::StateMaps>& state) {
    if (!state) throw KoL::InternalError("Invalid state while logging");
    const std::vector<std::pair<std::string, KoL::StateMap>> lasting{
        {"character", state->character}, {"ascension", state->ascension}, {"day", state->day}};
    return show(lasting);
}

KoL::DbParameters pageloadRowParameters(const KoL::LogItem& item, std::string_view formToken) {
    // Masks keep each column's notation, so a row reads back as before.
    auto masked = [&](std::string_view text) { return KoL::maskSecrets(text, formToken); };
    std::string before = masked(item.statusbefore);
    // The status after is often the status before again: masked once then.
    std::string after = item.statusafter == item.statusbefore ? before : masked(item.statusafter);
    std::optional<std::string> parameters;
    if (item.parameters) parameters = masked(loggedPairListText(*item.parameters));
    std::string stateBefore = masked(loggedStateText(item.statebefore));
    // So is the state after, as few pages change it.
    std::string stateAfter =
        item.stateafter == item.statebefore ? stateBefore : masked(loggedStateText(item.stateafter));
    return {masked(showZonedTime(item.time)),
            std::move(before),
            std::move(after),
            std::move(stateBefore),
            std::move(stateAfter),
            masked(item.sessionid),
            masked(item.requestedurl.toString()),
            std::move(parameters),
            masked(item.retrievedurl.toString()),
            masked(item.pagetext)};
}

void recordPageLoad(const KoL::RefType& ref, const KoL::ApiStatus& statusBefore, const KoL::ZonedTime& time,
                    std::optional<KoL::StateMaps> stateBefore, KoL::Uri requestedUri,
                    KoL::OptFormParameters parameters, KoL::Uri retrievedUri, std::string pageText,
                    const KoL::ApiStatus& statusAfter, std::optional<KoL::StateMaps> stateAfter) {
    if (!ref.stateLoaded) {
        KoL::printLine("State invalid while logging and trying to get session state");
        throw KoL::InternalError("Invalid state while trying to read");
    }
    // Only a check: the log database is chosen from the row's status after.
    requiredSessionVariable(ref, "character");
    requiredSessionVariable(ref, "ascension number");
    auto sessionId = KoL::getSessid(KoL::connectionOf(ref).requestCookie);
    if (!sessionId) throw KoL::InternalError("No session id while logging a page load");
    writePageloadRow(ref,
                     KoL::LogItem{time, statusBefore.text(), statusAfter.text(), std::move(stateBefore),
                                  std::move(stateAfter), *sessionId, std::move(requestedUri), std::move(parameters),
                                  std::move(retrievedUri), std::move(pageText)},
                     KoL::ApiInfo::fromStatus(statusAfter));
}

void writePageloadRow(const KoL::RefType& ref, const KoL::LogItem& item, const KoL::ApiInfo& loggedAs) {
    std::string formToken;
    if (ref.stateLoaded) formToken = getState(ref, "session", "pwd").value_or("");
    KoL::DbParameters row = pageloadRowParameters(item, formToken);
    std::size_t bytes = 0;
    for (const auto& column : row)
        if (column) bytes += column->size();
    KoL::SessionDataType& session = KoL::sessionDataOf(ref);
    // Held until the log's actor is done with the row and lets it go.
    auto share = session.logRowBytes->hold(
        bytes, logDatabaseFileName(loggedAs.apiCharName(), loggedAs.apiAscension()));
    session.withLogDb(loggedAs.apiCharName(), loggedAs.apiAscension(),
                      [row = std::move(row), share = std::move(share)](sqlite3* db) {
                          KoL::doDbQuery_(db, std::string(insertPageloadSql), row);
                      });
}

void writePageloadRow(const KoL::RefType& ref, const KoL::LogItem& item) {
    // Named from the row's own status after the load, not from the session's
    // status of the moment: that may already be a later page's, or none at
    // all once the player has logged out.
    writePageloadRow(ref, item, KoL::ApiInfo::fromStatus(KoL::ApiStatus(item.statusafter)));
}

}  // namespace wendgate
