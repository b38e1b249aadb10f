#pragma once
// A stand-in for the hosts of the reference data (the update host with its
// data mirror, the upstream sources) on 127.0.0.1: it serves the files the
// test gives it by path and answers 404 for any other path.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScriptedServer.h"

namespace testsupport {

class DataHost {
public:
    DataHost();

    // "http://127.0.0.1:<port>"
    std::string url() const;
    void serve(const std::string& path, std::string body, int status = 200);
    void remove(const std::string& path);
    // The paths asked for, in order.
    std::vector<std::string> requestedPaths() const;
    // Waits, with a generous limit, until that many requests have come.
    bool waitForRequests(std::size_t count) const { return server_.waitForRequests(count); }

    // While held, requests wait until released (or a minute has passed).
    void hold();
    void release();

private:
    struct File {
        std::string body;
        int status = 200;
    };

    ScriptedReply answer(const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::string, File> files_;
    ScriptedServer server_;
};

// The path of a file on the data mirror.
std::string mirrorPath(const std::string& fileName);
// A file of tests/data.
std::string testDataFile(const std::string& relativePath);

// The five 2012 tables of tests/data/game-data-2012 at their mirror paths.
void serveGameData2012OnMirror(DataHost& host);
// The fixtures of tests/data/data-file-fixtures (the main source file, the
// two user scripts and the fax-bot list) at their mirror paths.
void serveFixturesOnMirror(DataHost& host);

// Settings for the wendgate program that keep every data download off the
// network: each host empty.
std::vector<EnvSetting> offlineDataHosts();

}  // namespace testsupport
