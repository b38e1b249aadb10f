#pragma once
// The whole server in this process, on a port the system picks, with its
// accept loop in a thread of its own until the test stops it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "base/Threads.h"
#include "proxy/ProgramEntry.h"
#include "proxy/ProxyFixture.h"
#include "proxy/ProxyServer.h"
#include "proxy/RequestHandler.h"

namespace wendgate::proxytest {

struct ServerInProcess {
    StartedServer started;
    KoL::Waiter<KoL::Unit> acceptLoop;

    // The program's own parts, without the data update and the browser.
    static ServerParts programParts() {
        ServerParts parts = standardServerParts();
        parts.requestHandler = pageRequestHandler([] {});
        parts.updateDataFiles = [] {};
        parts.launchBrowser = [](int) {};
        return parts;
    }

    // Starts it and waits until its data step has run.
    void start(const ServerParts& parts) {
        started = startProxyServer(parts, 0);
        acceptLoop = KoL::forkWaiter([server = started] {
            acceptConnections(server);
            return KoL::Unit{};
        });
        ASSERT_TRUE(eventually([&] { return started.dataFilesLoaded->load(); }));
    }
    // Ends the accept loop, which fails as its listener is shut down.
    void stop() {
        if (!acceptLoop) return;
        ::shutdown(started.listener, SHUT_RDWR);
        EXPECT_THROW(acceptLoop(), std::exception);
        ::close(started.listener);
        acceptLoop = nullptr;
    }
};

}  // namespace wendgate::proxytest
