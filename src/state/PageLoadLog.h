#pragma once
// The page-load log: one row of table `pageloads` in the log database of the
// character's ascension for every page load of the page pipeline.

#include <optional>
#include <string>
#include <string_view>

#include "base/Util.h"
#include "base/UtilTypes.h"
#include "kol/ApiInfo.h"

namespace wendgate {

// Run by the log database's thread when it opens a log database.
inline constexpr std::string_view createPageloadsTableSql =
    "CREATE TABLE IF NOT EXISTS pageloads(idx INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, time TEXT NOT NULL, "
    "statusbefore TEXT NOT NULL, statusafter TEXT, statebefore TEXT, stateafter TEXT, sessionid TEXT NOT NULL, "
    "requestedurl TEXT NOT NULL, parameters TEXT, retrievedurl TEXT, pagetext TEXT);";

inline constexpr std::string_view insertPageloadSql =
    "INSERT INTO pageloads(time, statusbefore, statusafter, statebefore, stateafter, sessionid, requestedurl, "
    "parameters, retrievedurl, pagetext) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The state columns' text: [("character",<map>),("ascension",<map>),("day",<map>)].
// An absent snapshot fails with "Invalid state while logging".
std::string loggedStateText(const std::optional<KoL::StateMaps>& state);

// The ten column texts of a row in column order; only the parameters may be
// absent. Every secret in them is masked (base/SecretMask.h), the session's
// form token wherever it stands, the page text included.
KoL::DbParameters pageloadRowParameters(const KoL::LogItem& item, std::string_view formToken);

// Checks the request's state and session id, builds the row and hands it to
// the log database's thread; returns without waiting for the database. The
// statuses are as the status fetcher returned them (their parse names the
// log).
void recordPageLoad(const KoL::RefType& ref, const KoL::ApiStatus& statusBefore, const KoL::ZonedTime& time,
                    std::optional<KoL::StateMaps> stateBefore, KoL::Uri requestedUri,
                    KoL::OptFormParameters parameters, KoL::Uri retrievedUri, std::string pageText,
                    const KoL::ApiStatus& statusAfter, std::optional<KoL::StateMaps> stateAfter);

// Hands the insert of the row to the thread of the log database of the
// character and ascension it was recorded as (those of its status after),
// and returns; the row's bytes count in the session's logRowBytes until
// that thread is done with it.
void writePageloadRow(const KoL::RefType& ref, const KoL::LogItem& item, const KoL::ApiInfo& loggedAs);
// The same, reading them from the row's status after.
void writePageloadRow(const KoL::RefType& ref, const KoL::LogItem& item);

}  // namespace wendgate
