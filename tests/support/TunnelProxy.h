#pragma once
// A stand-in upstream HTTP proxy on the loopback interface that makes CONNECT
// tunnels only: it records the head of every request it gets and every byte
// it relays, answers CONNECT with 200 and relays both ways to the named
// host and port, and refuses anything else with 405. It can also refuse
// every tunnel (with a status line of the test's choice after the
// protocol), or take requests and never answer.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TunnelProxy {
public:
    enum class Mode { Tunnel, Refuse, Silent };

    explicit TunnelProxy(Mode mode = Mode::Tunnel, std::string refusal = "403 Forbidden");
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    // "127.0.0.1:<port>", as WENDGATE_USE_PROXY_SERVER names a proxy.
    std::string address() const;
    // The first line of each request head received, in order.
    std::vector<std::string> requestLines() const;
    // Every byte relayed from the clients toward the servers.
    std::string relayedFromClients() const;

private:
    void acceptLoop();
    void serve(int client);
    void relay(int client, int server);

    Mode mode_;
    std::string refusal_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> requestLines_;
    std::string relayed_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace testsupport
