#include "proxy/ProxyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <filesystem>
#include <system_error>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "http/Network.h"
#include "http/RequestReader.h"
#include "http/StreamError.h"
#include "base/Threads.h"
#include "base/Util.h"
#include "proxy/ChatDispatcher.h"
#include "proxy/LogThreads.h"
#include "proxy/PageWorker.h"
#include "proxy/Response.h"
#include "proxy/ServerContext.h"
#include "proxy/ServerState.h"

namespace wendgate {
namespace {

// Failures of the socket and file layer, as opposed to the program's own.
bool isInputOutputFailure(const std::exception& failure) {
    return dynamic_cast<const KoL::StreamError*>(&failure) || dynamic_cast<const KoL::UserError*>(&failure) ||
           dynamic_cast<const std::system_error*>(&failure);
}

struct ClosesStream {
    KoL::BrowserStream& stream;
    ~ClosesStream() { KoL::closeStream(stream); }
};

}  // namespace

KoL::HttpResponse loadingResponse() {
    return KoL::HttpResponse{
        {5, 0, 3}, "", plainTextHeaders(), "Error: Wendgate is still loading data files. Try again in a minute."};
}

ListenFailure::ListenFailure(int port, std::string_view operation, int error)
    : KoL::StreamError(KoL::StreamError::fromErrno(operation, error)), port_(port), error_(error) {}

int openListeningSocket(int port) {
    if (port < 0 || port > 65535) throw KoL::UserError("port out of range: " + std::to_string(port));
    int listener = KoL::newTcpSocket();
    auto fail = [listener, port](const char* operation) {
        int error = errno;
        ::close(listener);
        throw ListenFailure(port, operation, error);
    };
    int on = 1;
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (listen(listener, SOMAXCONN) != 0) fail("listen");
    // A connection is handed to accept once its request has begun to
    // arrive, so its thread starts reading at once instead of waiting for
    // it; one that says nothing for this long is accepted all the same.
    int deferSeconds = 5;
    setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    return listener;
}

void runDataThread(const ServerParts& parts, const DataFilesLoaded& dataFilesLoaded, int port) {
    auto update = [step = parts.updateDataFiles] {
        try {
            step();
        } catch (...) {
            KoL::printLine("Error while updating data files: " + KoL::failureText(std::current_exception()));
        }
    };
    // A silent or trickling data host must not keep the player out: the
    // update may take far longer than anyone waits for a page.
    auto finished = std::make_shared<KoL::OneShot<KoL::Unit>>();
    try {
        KoL::forkThread([update, finished] {
            update();
            finished->set(KoL::Unit{});
        });
    } catch (...) {
        update();  // no thread to spare: the update runs here, however long it takes
        finished->set(KoL::Unit{});
    }
    if (!finished->waitFor(parts.dataUpdateWait))
        KoL::printLine("The data files are still being updated; serving with the files in the cache meanwhile.");
    dataFilesLoaded->store(true);
    if (KoL::getEnvVar("WENDGATE_LAUNCH_BROWSER") == std::optional<std::string>("0")) return;
    try {
        parts.launchBrowser(port);
    } catch (...) {
        KoL::printLine("Could not open the browser: " + KoL::failureText(std::current_exception()));
    }
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

StartedServer startProxyServer(const ServerParts& parts, int port,
                               const std::function<void(const StartedServer&)>& beforeData) {
    raiseOpenFileLimit();
    auto logWriterChannel = std::make_shared<KoL::Channel<KoL::LogAction>>(logQueueCapacity);
    startLogWriter(logWriterChannel);
    auto discardChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    startDiscardThread(discardChannel);

    auto logListCell = std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(std::vector<std::string>{});
    auto serverTimingDepth = std::make_shared<KoL::Ref<std::int64_t>>(0);
    KoL::RefType serverContext = makeServerContext(logWriterChannel, logListCell, serverTimingDepth);

    StartedServer server;
    server.listener = openListeningSocket(port);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    server.port = getsockname(server.listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0
                      ? ntohs(bound.sin_port)
                      : port;

    auto pageJobChannel = std::make_shared<KoL::Channel<RequestJob>>();
    // Each connection thread waits for its page's result: it serves the page
    // itself when no other page job runs or waits.
    startPageWorker(serverContext, pageJobChannel, parts.requestHandler, PageJobServing::WritingThreadWhenIdle);
    auto chatJobChannel = std::make_shared<KoL::Channel<RequestJob>>();
    startChatDispatcher(chatJobChannel, parts.chatHandler, parts.startThread);

    ServerState tables = newServerState(parts.sessionIdleLimit, parts.databaseBusyWait);
    startIdleSessionSweep(tables.sessionTable, parts.sessionIdleLimit);
    server.connectionInputs = ConnectionInputs{tables.sessionTable,     pageJobChannel,
                                               chatJobChannel,          logWriterChannel,
                                               discardChannel,          logListCell,
                                               tables.logDatabaseRunner, tables.stateDatabaseRunner,
                                               serverTimingDepth,       parts.connectionManager,
                                               tables.whileLogDatabaseClosed};
    server.tables = tables;

    server.browserTimeLimits = parts.browserTimeLimits;
    server.startThread = parts.startThread;
    server.dataFilesLoaded = std::make_shared<std::atomic<bool>>(false);
    if (beforeData) beforeData(server);
    KoL::forkThread([parts, flag = server.dataFilesLoaded, boundPort = server.port] {
        runDataThread(parts, flag, boundPort);
    });
    return server;
}

void connectionThread(const std::shared_ptr<KoL::BrowserStream>& stream, const ConnectionInputs& inputs,
                      const std::atomic<bool>& dataFilesLoaded) {
    ClosesStream closes{*stream};
    if (!dataFilesLoaded.load()) {
        // The request is read whole (or fails to read) and ignored, so the
        // browser is not answered in the middle of sending it.
        (void)KoL::receiveHTTP(*stream);
        KoL::writeResponse(*stream, loadingResponse());
        return;
    }
    try {
        handleConnection(inputs, *stream);
    } catch (const std::exception& failure) {
        if (isInputOutputFailure(failure)) {
            KoL::printLine("proxyError IO: " + KoL::failureText(failure));
            return;
        }
        KoL::printLine("proxyError Some: " + KoL::failureText(failure));
        throw;
    } catch (...) {
        KoL::printLine("proxyError Some: " + KoL::failureText(std::current_exception()));
        throw;
    }
}

namespace {

// Threads waiting in accept. The one that accepts a connection serves it
// itself, with no hand-over to another thread, once another waits in its
// place. An extra one that waited `spareWait` without a connection while
// another waits ends, so that a burst leaves no threads behind.
constexpr auto spareWait = std::chrono::seconds(5);
struct Acceptors {
    std::atomic<int> waiting{0};
};

// The next connection, or -1 when none came within the wait (and `mayEnd`
// says this thread may end then). When the system is short of descriptors
// or memory the connections being served will give some back: it waits a
// moment and accepts again.
int acceptOne(int listener, const std::function<bool()>& mayEnd) {
    for (;;) {
        int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) return socket;
        int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (mayEnd()) return -1;
            continue;
        }
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        throw KoL::StreamError::fromErrno("accept", error);
    }
}

// Accepts and serves until accepting fails, or, unless `forEver`, until
// enough other threads wait in accept.
void acceptAndServe(const StartedServer& server, const std::shared_ptr<Acceptors>& acceptors, bool forEver);

void startAcceptor(const StartedServer& server, const std::shared_ptr<Acceptors>& acceptors) {
    server.startThread([server, acceptors] {
        try {
            acceptAndServe(server, acceptors, false);
        } catch (...) {
            // Accepting failed (the listener went): the first acceptor says so.
        }
    });
}

void acceptAndServe(const StartedServer& server, const std::shared_ptr<Acceptors>& acceptors, bool forEver) {
    for (;;) {
        int socket = -1;
        {
            ++acceptors->waiting;
            struct NoLongerWaiting {
                std::atomic<int>& waiting;
                ~NoLongerWaiting() { --waiting; }
            } noLonger{acceptors->waiting};
            socket = acceptOne(server.listener, [&] { return !forEver && acceptors->waiting > 1; });
        }
        if (socket < 0) return;
        if (acceptors->waiting == 0) {
            try {
                startAcceptor(server, acceptors);
            } catch (...) {
                // No thread to spare: the connection is served all the same,
                // and the next one waits for this thread.
            }
        }
        try {
            connectionThread(std::make_shared<KoL::BrowserStream>(socket, server.browserTimeLimits),
                             server.connectionInputs, *server.dataFilesLoaded);
        } catch (...) {
            // Printed by connectionThread; the next connection is served.
        }
    }
}

}  // namespace

void acceptConnections(const StartedServer& server) {
    // An accept waits at most this long, so that an extra acceptor can end.
    const timeval wait{static_cast<time_t>(spareWait.count()), 0};
    setsockopt(server.listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    acceptAndServe(server, std::make_shared<Acceptors>(), true);
    std::terminate();  // not reached: the first acceptor serves until accepting fails
}

void runproxyserver(const ServerParts& parts, int port) {
    acceptConnections(startProxyServer(parts, port));
}

}  // namespace wendgate
