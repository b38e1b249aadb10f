#pragma once
// A stand-in HTTP server on the loopback interface, plain or over TLS. It
// reads requests one after another on each connection (pipelined requests
// included), records every request and every connection, and answers each
// request with what the test's handler returns: any bytes, in pieces, after a
// delay, followed by keeping the connection, closing it, or resetting it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    int connection = 0;         // index of the connection it came on
    int indexOnConnection = 0;  // 0 for the first request of a connection
    int index = 0;              // over the whole server
    std::string method, target, version;
    TestHeaders headers;  // as received, in order
    std::string body;     // chunked coding removed
    std::string raw;      // the request's bytes as received

    // The first field of that name, compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
    // Close ends the connection in order (over TLS with the close-notify
    // alert first); Cut ends it without that alert, as a connection broken
    // off mid-way looks over TLS (over plain TCP it is a Close).
    enum class After { KeepOpen, Close, Cut, Reset };

    std::vector<std::string> pieces;  // each goes out in one send (one TLS record)
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds gap{0};  // between the pieces
    After after = After::KeepOpen;
    // When set, the reply goes out only once the bytes received on the
    // connection hold this text `awaitCount` times (the client has written
    // the requests behind this one); if they do not within a minute, the
    // connection is reset instead.
    std::string awaitText;
    std::size_t awaitCount = 0;

    static ScriptedReply raw(std::string bytes, After after = After::KeepOpen);
    static ScriptedReply pieced(std::vector<std::string> pieces, After after = After::KeepOpen);
    // Resets the connection without answering.
    static ScriptedReply reset();
    ScriptedReply delayed(std::chrono::milliseconds by) const;
    // The head at once, then the body one byte at a time with a gap before
    // each: a host that never goes silent yet takes its time.
    static ScriptedReply trickled(const std::string& head, std::size_t bodyBytes, std::chrono::milliseconds gap);
    ScriptedReply once(std::string text, std::size_t count) const;
};

// Reply texts for the handler.
std::string replyHead(int status, const TestHeaders& headers, std::string_view reason = "OK");
std::string replyWithLength(int status, std::string_view body, const TestHeaders& headers = {});
std::string replyChunked(int status, const std::vector<std::string>& chunks, const TestHeaders& headers = {});
// No length and no chunked coding: the body ends with the connection (use
// After::Close).
std::string replyUntilClose(int status, std::string_view body, const TestHeaders& headers = {});

struct TlsServerConfig {
    std::string certificateFile;
    std::string keyFile;
    int minVersion = 0;  // TLS1_VERSION ... ; 0 leaves the library's default
    int maxVersion = 0;
};

struct ServerOptions {
    int port = 0;  // 0 picks a free port
    std::optional<TlsServerConfig> tls;
    // Send and receive buffer size of each connection; 0 leaves the
    // system's (self-tuning) default. Small buffers make a client that stops
    // reading block the server soon.
    int socketBufferBytes = 0;
};

struct ConnectionRecord {
    std::string received;                     // every byte, in order
    std::vector<std::string> receivedPieces;  // as each read returned them
    bool handshakeDone = false;               // TLS only
    std::string serverName;                   // TLS only: the name the client asked for
    bool peerSentCloseNotify = false;         // TLS only
    bool serverClosed = false;                // the server ended its sending side
    bool ended = false;
};

class ScriptedServer {
public:
    // Runs on the connection's thread; with several connections open it may
    // run on several threads at once.
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // Listens on 127.0.0.1. Fails with std::system_error when the port
    // cannot be bound (a busy port is retried for a while first).
    explicit ScriptedServer(Handler handler, ServerOptions options = {});
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path; over TLS
    // "https://localhost:<port>".
    std::string url(std::string_view path = "/") const;

    std::vector<RecordedRequest> requests() const;
    std::vector<ConnectionRecord> connections() const;

    // Wait, with a generous limit, until that many requests were recorded or
    // that many connections have ended.
    bool waitForRequests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    bool waitForEndedConnections(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Wait until the condition holds for the connection records.
    bool waitForConnections(const std::function<bool(const std::vector<ConnectionRecord>&)>& condition,
                            std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    struct Connection;
    void acceptLoop();
    void serve(int index, std::shared_ptr<Connection> connection);

    Handler handler_;
    ServerOptions options_;
    int listener_ = -1;
    int port_ = 0;
    void* tlsContext_ = nullptr;
    bool stopping_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::vector<ConnectionRecord> records_;
    std::vector<std::shared_ptr<Connection>> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace testsupport
