#pragma once
// The local server: start-up of the log threads, the server context, the
// listening socket, the page worker and the chat dispatcher, the tables and
// the data thread, then the accept loop with one thread per connection.
// Until the data thread has run its update step every connection gets the
// loading answer.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <functional>
#include <memory>

#include "base/Threads.h"
#include "http/BrowserStream.h"
#include "http/HttpTypes.h"
#include "http/StreamError.h"
#include "proxy/ConnectionHandler.h"
#include "proxy/RequestJob.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"

namespace wendgate {

// What the running server plugs in; tests plug in stand-ins.
struct ServerParts {
    RequestHandler requestHandler;
    RequestHandler chatHandler;
    ConnectionManagerStarter connectionManager;
    // The data thread's update of the reference data files.
    std::function<void()> updateDataFiles;
    // How long start-up waits for that update: past it the server serves
    // with the cache files it has while the update goes on.
    std::chrono::milliseconds dataUpdateWait = std::chrono::seconds(30);
    // Opens the browser on the local server's port.
    std::function<void(int)> launchBrowser;
    // A session with no request for this long closes: its connections,
    // databases and threads go until its next request.
    std::chrono::milliseconds sessionIdleLimit = wendgate::sessionIdleLimit;
    // How long one try of a database write waits for a file another
    // connection holds before it is tried again.
    std::chrono::milliseconds databaseBusyWait = wendgate::databaseBusyWait;
    // How long a browser may take to send its request and close.
    KoL::BrowserTimeLimits browserTimeLimits;
    // Starts the thread of each connection and of each chat job.
    KoL::ThreadStarter startThread = KoL::startThread;
};

using DataFilesLoaded = std::shared_ptr<std::atomic<bool>>;

// What start-up made and the accept loop hands on.
struct StartedServer {
    int listener = -1;  // owned by the accept loop for the life of the process
    int port = 0;       // the bound port (the one picked when 0 was asked for)
    ConnectionInputs connectionInputs;
    ServerState tables;
    DataFilesLoaded dataFilesLoaded;
    KoL::BrowserTimeLimits browserTimeLimits;
    KoL::ThreadStarter startThread = KoL::startThread;
};

// 503 with the plain-text headers: "Error: Wendgate is still loading data
// files. Try again in a minute."
KoL::HttpResponse loadingResponse();

// The local port cannot be listened on: in use, or refused by the system.
class ListenFailure : public KoL::StreamError {
public:
    ListenFailure(int port, std::string_view operation, int error);
    int port() const { return port_; }
    // Another program (or another instance) holds the port.
    bool portInUse() const { return error_ == EADDRINUSE; }

private:
    int port_;
    int error_;
};

// A listening IPv4 socket on 127.0.0.1 and the port, with address reuse
// and the system's largest backlog. The server holds the player's game
// session, so it is not offered to the network. On a failure the socket is
// closed and a ListenFailure raised ("bind: Address already in use").
int openListeningSocket(int port);

// The data thread's body: the update step, then the flag (also when the
// step failed: its failure is printed, and the server must not answer 503
// for ever), then the browser unless WENDGATE_LAUNCH_BROWSER is exactly
// "0". A step that takes longer than `dataUpdateWait` goes on in a thread
// of its own, as a later update would, and the flag is set at once. A
// failing browser launch prints one line and ends only this thread.
void runDataThread(const ServerParts& parts, const DataFilesLoaded& dataFilesLoaded, int port);

// Raises the soft limit on open files to the hard limit, so that many idle
// browser connections do not use up the descriptors the server needs.
void raiseOpenFileLimit();

// Start-up up to, not including, the accept loop; each step completes
// before the next begins. The open-file limit is raised first. `beforeData`
// runs once the port is open and everything but the data thread is made,
// so that what it prints comes before the data thread's lines.
StartedServer startProxyServer(const ServerParts& parts, int port,
                               const std::function<void(const StartedServer&)>& beforeData = {});

// The body of one connection's thread: the loading answer while the data
// files load, else handleConnection under the handlers that print
// "proxyError IO: " or "proxyError Some: ". The connection is closed in
// every case.
void connectionThread(const std::shared_ptr<KoL::BrowserStream>& stream, const ConnectionInputs& inputs,
                      const std::atomic<bool>& dataFilesLoaded);

// Accepts connections for ever, each served in a thread of its own: the
// thread that accepted it, which first sees that another thread waits in
// accept meanwhile (when none can be started, it serves the connection all
// the same and the next one waits for it). When the system is short of
// descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) it waits a moment
// and accepts again. Ends only with another failure of an accept.
[[noreturn]] void acceptConnections(const StartedServer& server);

// startProxyServer, then the accept loop in the calling thread.
[[noreturn]] void runproxyserver(const ServerParts& parts, int port);

}  // namespace wendgate
