// How many page-load rows a second the log database's thread writes: rows
// of a 23 KB game page with the api.php status before and after, handed over
// all at once as a fast player's page loads hand them over, until the last
// one is in the file.

#include <chrono>
#include <string>

#include "Bench.h"
#include "base/Util.h"
#include "kol/Command.h"
#include "game/GamePages.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"
#include "kol/ApiInfo.h"
#include "state/LocalTime.h"
#include "state/PageLoadLog.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace wendgate::bench {
namespace {

constexpr int rows = 2000;

void pageLoadWriter(Report& report) {
    testsupport::TempDir data, work;
    testsupport::ScopedEnv directory("WENDGATE_DIRECTORY", data.path().c_str());
    testsupport::ScopedWorkingDirectory inWork(work.path());
    testsupport::StdoutCapture quiet;  // "opening log db: ..."

    ServerState tables = newServerState();
    KoL::RefType ref;
    ref.otherStuff.sessionData =
        newSessionData(tables.logDatabaseRunner, tables.stateDatabaseRunner, tables.whileLogDatabaseClosed);
    const std::string status = benchApiStatus();
    KoL::ProcessingRefStuff functions;
    functions.apiStatusFetcher = [parsed = KoL::ApiStatus(status)](const KoL::RefType&) {
        return KoL::readyWaiter(parsed);
    };
    ref.processingStuff = functions;

    KoL::StateMaps state;
    state.character = {{"run automation scripts", "yes"}, {"last zone", "The Haunted Pantry"}};
    state.ascension = {{"turns spent", "1203"}};
    state.day = {{"fights today", "87"}};
    const KoL::LogItem item{localZonedNow(), status, status, state, state, "0123456789abcdef0123456789abcdef",
                            KoL::mkUri("/adventure.php?snarfblat=113"), std::nullopt,
                            KoL::mkUri("http://127.0.0.1/fight.php"), benchGamePage()};
    const KoL::ApiInfo loggedAs = KoL::ApiInfo::fromStatus(KoL::ApiStatus(status));
    auto allWritten = [&] {
        KoL::sessionDataOf(ref).withLogDb(loggedAs.apiCharName(), loggedAs.apiAscension(), [](sqlite3*) {})();
    };
    writePageloadRow(ref, item, loggedAs);  // opens the log and makes its table
    allWritten();

    // As the page path hands them over: with the status after already read.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) writePageloadRow(ref, item, loggedAs);
    allWritten();
    double elapsed = millisecondsBetween(start, std::chrono::steady_clock::now());
    quiet.finish();
    report.figure("page-load rows written per second", rows * 1000.0 / elapsed, "rows/s", ">= 5000 rows/s");
    report.note(std::to_string(rows) + " rows of a 23 KB page, handed over at once");
}

WENDGATE_BENCHMARK("pipeline: page-load writer", pageLoadWriter);

}  // namespace
}  // namespace wendgate::bench
