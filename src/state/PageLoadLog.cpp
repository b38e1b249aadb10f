#include "state/PageLoadLog.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include "base/Notation.h"
#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/SecretMask.h"
#include "state/LocalTime.h"
#include "state/StateStore.h"
#include "base/TextLog.h"
#include "kol/ApiInfo.h"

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
    std::optional<std::string> parameters;
    if (item.parameters) parameters = loggedPairListText(*item.parameters);
    KoL::DbParameters row = {showZonedTime(item.time),
                             item.statusbefore,
                             item.statusafter,
                             loggedStateText(item.statebefore),
                             loggedStateText(item.stateafter),
                             item.sessionid,
                             item.requestedurl.toString(),
                             std::move(parameters),
                             item.retrievedurl.toString(),
                             item.pagetext};
    // Masks keep each column's notation, so a row reads back as before.
    // The status after is often the status before again: masked once then.
    constexpr std::size_t statusBefore = 1, statusAfter = 2;
    const bool sameStatus = item.statusafter == item.statusbefore;
    for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i] && !(i == statusAfter && sameStatus)) row[i] = KoL::maskSecrets(*row[i], formToken);
    if (sameStatus) row[statusAfter] = row[statusBefore];
    return row;
}

void recordPageLoad(const KoL::RefType& ref, const std::string& statusBefore, const KoL::ZonedTime& time,
                    const std::optional<KoL::StateMaps>& stateBefore, const KoL::Uri& requestedUri,
                    const KoL::OptFormParameters& parameters, const KoL::Uri& retrievedUri,
                    const std::string& pageText, const std::string& statusAfter,
                    const std::optional<KoL::StateMaps>& stateAfter) {
    if (!ref.stateLoaded) {
        KoL::printLine("State invalid while logging and trying to get session state");
        throw KoL::InternalError("Invalid state while trying to read");
    }
    // Only a check: the log database is chosen from the row's status after.
    requiredSessionVariable(ref, "character");
    requiredSessionVariable(ref, "ascension number");
    auto sessionId = KoL::getSessid(KoL::connectionOf(ref).requestCookie);
    if (!sessionId) throw KoL::InternalError("No session id while logging a page load");
    writePageloadRow(ref, KoL::LogItem{time, statusBefore, statusAfter, stateBefore, stateAfter, *sessionId,
                                       requestedUri, parameters, retrievedUri, pageText});
}

void writePageloadRow(const KoL::RefType& ref, const KoL::LogItem& item) {
    std::string formToken;
    if (ref.stateLoaded) formToken = getState(ref, "session", "pwd").value_or("");
    KoL::DbParameters row = pageloadRowParameters(item, formToken);
    // Named from the row's own status after the load, not from the session's
    // status of the moment: that may already be a later page's, or none at
    // all once the player has logged out.
    const KoL::ApiInfo loggedAs = KoL::ApiInfo::fromStatus(KoL::ApiStatus(item.statusafter));
    KoL::sessionDataOf(ref).withLogDb(loggedAs.apiCharName(), loggedAs.apiAscension(),
                                      [row = std::move(row)](sqlite3* db) {
                                          KoL::doDbQuery_(db, std::string(insertPageloadSql), row);
                                      });
}

}  // namespace wendgate
