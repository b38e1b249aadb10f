#pragma once
// A request context whose session talks to a stand-in game server through a
// real connection manager, with the fetch functions wired as the page
// pipeline wires them (page scripts left out): the server fetcher is
// fetchPage, the raw fetcher a fetch that does not change the game state,
// the page fetcher a state-changing fetch, and the status fetcher fills the
// session's status cache once per cell with getStatus. The http log's
// lines are kept on a channel the test reads.

#include <optional>
#include <string>
#include <vector>

#include "base/UtilTypes.h"
#include "kol/ConnectionManager.h"
#include "support/TempDir.h"

namespace testsupport {

class FetchSession {
public:
    explicit FetchSession(const std::string& baseUrl,
                          std::optional<std::string> cookie = std::string("PHPSESSID=sess1"),
                          KoL::ConnectionManagerOptions options = {});
    ~FetchSession();
    FetchSession(const FetchSession&) = delete;
    FetchSession& operator=(const FetchSession&) = delete;

    KoL::RefType ref;
    KoL::SessionDataType& session() { return *ref.otherStuff.sessionData; }
    // The status text in the cache cell current now, if it holds one.
    std::optional<std::string> cachedStatus();

    // Runs the http-log actions queued so far (in a private working
    // directory) and returns every line written to "http-log.txt" yet.
    std::vector<std::string> httpLogLines();

private:
    TempDir workDir_;
    std::string previousDirectory_;
};

}  // namespace testsupport
