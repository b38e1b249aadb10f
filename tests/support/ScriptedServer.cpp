/*
 * Runs a small threaded HTTP server for tests and builds the reply texts it sends. One thread
 * accepts connections and starts a serving thread for each; that thread cuts requests out of the
 * received bytes, records them, asks the handler for a reply, and sends it with the timing and
 * ending the reply asks for. The request list, connection records, open connections and thread
 * handles are shared under one mutex, and a condition variable announces changes to the waiting
 * methods. Shutdown wakes blocked threads through their sockets and joins them before the TLS
 * context is freed.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal reads as many characters from b as a has. The
    // casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view text) {
    // Strips spaces and tabs only; text made of nothing else gives an empty string. For " 42 "
    // begin is 1 and end is 2, so two characters are kept.
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end + 1 - begin));
}

// Decodes a chunked body starting at pos; nothing while it is incomplete.
std::optional<std::pair<std::string, std::size_t>> decodeChunked(const std::string& data, std::size_t pos) {
    std::string body;
    for (;;) {
        std::size_t lineEnd = data.find("\r\n", pos);
        if (lineEnd == std::string::npos) return std::nullopt;
        // The leading "0" lets an empty size line read as 0, where std::stoul would throw. Parsing
        // stops at the first character that is not a hex digit, so "1a;x" gives 26 and an
        // extension is ignored.
        std::size_t size = std::stoul("0" + data.substr(pos, lineEnd - pos), nullptr, 16);
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer lines up to the empty line.
            for (;;) {
                // Without trailers the first line found here is already the empty one. For
                // "5\r\nhello\r\n0\r\n\r\n" pos goes from 3 to 10 to 13 and ends at 15, just past
                // the body.
                std::size_t end = data.find("\r\n", pos);
                if (end == std::string::npos) return std::nullopt;
                bool empty = end == pos;
                pos = end + 2;
                if (empty) return std::make_pair(body, pos);
            }
        }
        // The chunk's data and the line end behind it (the 2) must both have arrived before any of
        // it is taken.
        if (data.size() < pos + size + 2) return std::nullopt;
        body += data.substr(pos, size);
        pos += size + 2;
    }
}

// One whole request at the start of the data, and the bytes it took.
std::optional<std::pair<RecordedRequest, std::size_t>> parseRequest(const std::string& data) {
    // An incomplete request gives nothing and leaves the data untouched, so the caller can add
    // bytes and parse again from the start.
    std::size_t headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    RecordedRequest request;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headEnd) {
        // This search succeeds for the last header line too, because the blank-line marker at
        // headEnd begins with that line's own ending. lineStart then moves past headEnd and the
        // loop stops.
        std::size_t lineEnd = data.find("\r\n", lineStart);
        std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            // For "GET /a HTTP/1.1" a is 3 and b is 6, giving the target "/a" and the version from
            // position 7. A missing space leaves the later parts empty.
            std::size_t a = line.find(' ');
            std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            request.method = line.substr(0, a);
            if (a != std::string::npos) request.target = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            if (b != std::string::npos) request.version = line.substr(b + 1);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
    std::size_t pos = headEnd + 4;
    // Chunked coding takes precedence over a Content-Length. With neither, the body is empty and
    // the bytes after the head belong to the next request.
    auto coding = request.header("Transfer-Encoding");
    if (coding && coding->find("chunked") != std::string::npos) {
        auto body = decodeChunked(data, pos);
        if (!body) return std::nullopt;
        request.body = body->first;
        pos = body->second;
    } else if (auto length = request.header("Content-Length")) {
        std::size_t n = std::stoul(*length);
        if (data.size() < pos + n) return std::nullopt;
        request.body = data.substr(pos, n);
        pos += n;
    }
    // pos is now past the body, so raw keeps the chunk framing that body has lost.
    request.raw = data.substr(0, pos);
    return std::make_pair(std::move(request), pos);
}

std::string reasonFor(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 417: return "Expectation Failed";
        case 500: return "Internal Server Error";
        default: return "Whatever";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // A field that is present without a value gives an empty string, which differs from the
    // nullopt of an absent field.
    for (const auto& [n, v] : headers)
        if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

ScriptedReply ScriptedReply::raw(std::string bytes, After after) {
    return pieced({std::move(bytes)}, after);
}

ScriptedReply ScriptedReply::pieced(std::vector<std::string> pieces, After after) {
    ScriptedReply reply;
    reply.pieces = std::move(pieces);
    reply.after = after;
    return reply;
}

ScriptedReply ScriptedReply::reset() {
    // With no pieces the send loop in serve has nothing to write, and the connection goes straight
    // to its reset.
    return pieced({}, After::Reset);
}

ScriptedReply ScriptedReply::once(std::string text, std::size_t count) const {
    // Works on a copy, so it can be chained with delayed(). serve waits for the text first and
    // starts the delay after that; a count of 0 turns the wait off.
    ScriptedReply copy = *this;
    copy.awaitText = std::move(text);
    copy.awaitCount = count;
    return copy;
}

ScriptedReply ScriptedReply::delayed(std::chrono::milliseconds by) const {
    ScriptedReply copy = *this;
    copy.delay = by;
    return copy;
}

ScriptedReply ScriptedReply::trickled(const std::string& head, std::size_t bodyBytes, std::chrono::milliseconds gap) {
    std::vector<std::string> pieces{head};
    // Each body byte is its own piece, and serve sleeps for the gap before every piece but the
    // first. Three bytes with a gap of 10 ms therefore take at least 30 ms after the head. The
    // head must carry its own framing, as none is added here.
    for (std::size_t i = 0; i < bodyBytes; ++i) pieces.push_back("x");
    ScriptedReply reply = pieced(std::move(pieces));
    reply.gap = gap;
    return reply;
}

std::string replyHead(int status, const TestHeaders& headers, std::string_view reason) {
    // The default reason "OK" stands for the usual phrase of the status, so 404 gets "Not Found";
    // any other reason is sent as given.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       (reason == "OK" ? reasonFor(status) : std::string(reason)) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

std::string replyWithLength(int status, std::string_view body, const TestHeaders& headers) {
    TestHeaders all = headers;
    all.emplace_back("Content-Length", std::to_string(body.size()));
    return replyHead(status, all) + std::string(body);
}

std::string replyChunked(int status, const std::vector<std::string>& chunks, const TestHeaders& headers) {
    TestHeaders all = headers;
    all.emplace_back("Transfer-Encoding", "chunked");
    std::string text = replyHead(status, all);
    char size[32];
    for (const auto& chunk : chunks) {
        // Sizes are written in hex: a chunk of 26 bytes starts with "1a". An empty chunk produces
        // the same bytes as the final terminator, so a client sees the body end there.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        text += size + chunk + "\r\n";
    }
    return text + "0\r\n\r\n";
}

std::string replyUntilClose(int status, std::string_view body, const TestHeaders& headers) {
    return replyHead(status, headers) + std::string(body);
}

// Held jointly by the serving thread and open_, through which the destructor reaches the socket.
// The serving thread alone closes the descriptor.
struct ScriptedServer::Connection {
    int socket = -1;
    SSL* ssl = nullptr;
};

ScriptedServer::ScriptedServer(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    // The server's own writes to a client that went away must not end the
    // test program.
    signal(SIGPIPE, SIG_IGN);
    if (options_.tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        const auto& tls = *options_.tls;
        if (tls.minVersion || tls.maxVersion) {
            // Old protocol versions need the lowest security level.
            SSL_CTX_set_security_level(context, 0);
            SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
        }
        if (tls.minVersion) SSL_CTX_set_min_proto_version(context, tls.minVersion);
        if (tls.maxVersion) SSL_CTX_set_max_proto_version(context, tls.maxVersion);
        // Loaded before the listener exists, so on failure the context is the only thing to
        // release.
        if (SSL_CTX_use_certificate_chain_file(context, tls.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            throw std::runtime_error("ScriptedServer: cannot load the certificate " + tls.certificateFile);
        }
        tlsContext_ = context;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a fixed port be bound again while closed connections of an earlier server are still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit the sizes from the listener.
    if (int bytes = options_.socketBufferBytes; bytes > 0) {
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fixed port may still be held by another test program for a while.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, since the cleanup calls below may overwrite errno. A throwing constructor
        // gets no destructor call, so the listener and the context are released by hand.
        int error = errno;
        if (error != EADDRINUSE || std::chrono::steady_clock::now() > giveUp) {
            ::close(listener_);
            if (tlsContext_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
            throw std::system_error(error, std::generic_category(),
                                    "ScriptedServer: cannot bind port " + std::to_string(options_.port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    listen(listener_, 64);
    // With port 0 the system chose the port at bind, and only the socket knows it. Clients can
    // connect from listen() on, even before the acceptor thread runs, because the kernel queues
    // them.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the TLS context without a lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    {
        // stopping_ must be set before the listener is shut down: acceptLoop then knows why accept
        // failed and adds no further connection. Sockets are shut down rather than closed, which
        // wakes threads blocked on them while the descriptors stay valid.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& connection : open_)
            ::shutdown(connection->socket, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // The handles are moved out and joined without the mutex, because each serving thread needs it
    // to finish. The joins also wait for a handler or a reply delay still in progress.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : open_)
            ::shutdown(connection->socket, SHUT_RDWR);
        threads = std::move(threads_);
    }
    for (auto& thread : threads)
        thread.join();
    if (tlsContext_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string ScriptedServer::url(std::string_view path) const {
    // The test certificates name localhost.
    if (options_.tls) return "https://localhost:" + std::to_string(port_) + std::string(path);
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    // Returns a copy taken under the lock, so the result stays stable while the server goes on
    // recording.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ConnectionRecord> ScriptedServer::connections() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait, so requests recorded earlier count. The
    // result is false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::waitForEndedConnections(std::size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
                                                      [](const ConnectionRecord& r) { return r.ended; })) >= count;
    });
}

bool ScriptedServer::waitForConnections(const std::function<bool(const std::vector<ConnectionRecord>&)>& condition,
                                        std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it must use its argument and not call requests()
    // or connections(), which would lock again.
    return changed_.wait_for(lock, limit, [&] { return condition(records_); });
}

void ScriptedServer::acceptLoop() {
    for (;;) {
        int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (socket < 0) {
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A connection accepted just as the server stops is dropped here, before it gets a record
        // or a thread.
        if (stopping_) {
            ::close(socket);
            return;
        }
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The index stays valid because records are never removed. serve looks its record up by
        // index under the lock each time, since growth of the vector can move the records.
        int index = static_cast<int>(records_.size());
        records_.emplace_back();
        open_.push_back(connection);
        threads_.emplace_back([this, index, connection] { serve(index, connection); });
        changed_.notify_all();
    }
}

void ScriptedServer::serve(int index, std::shared_ptr<Connection> connection) {
    // Applies one change to this connection's record under the lock and wakes the waiting methods.
    // It must not be called with the mutex already held.
    auto update = [&](auto&& change) {
        std::lock_guard lock(mutex_);
        change(records_[static_cast<std::size_t>(index)]);
        changed_.notify_all();
    };
    SSL* ssl = nullptr;
    bool resetting = false;
    bool cutting = false;
    if (tlsContext_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
        SSL_set_fd(ssl, connection->socket);
        connection->ssl = ssl;
        // The handshake runs on the connection's own thread, so a slow client does not hold up
        // accepting others.
        if (SSL_accept(ssl) == 1) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            update([&](ConnectionRecord& r) {
                r.handshakeDone = true;
                r.serverName = name ? name : "";
            });
        } else {
            ERR_clear_error();
            SSL_free(ssl);
            ssl = nullptr;
            resetting = true;  // nothing more on this connection
        }
    }
    auto sendPiece = [&](const std::string& piece) {
        // SSL_write does not report success for zero bytes, so an empty piece is counted as sent.
        if (ssl) return SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) > 0 || piece.empty();
        std::size_t sent = 0;
        while (sent < piece.size()) {
            // send may take only part of the piece, so the loop continues from what was accepted.
            ssize_t n = ::send(connection->socket, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };

    // One read: false at the end of the connection or on a failure.
    auto receive = [&](std::string& into) {
        char data[16 * 1024];
        int got = 0;
        if (ssl) {
            got = SSL_read(ssl, data, sizeof data);
            if (got <= 0) {
                if (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN)
                    update([](ConnectionRecord& r) { r.peerSentCloseNotify = true; });
                // OpenSSL's error queue belongs to the thread, and leftovers would mislead a later
                // SSL_get_error.
                ERR_clear_error();
            }
        } else {
            ssize_t n;
            do
                n = ::recv(connection->socket, data, sizeof data, 0);
            while (n < 0 && errno == EINTR);
            got = static_cast<int>(n);
        }
        if (got <= 0) return false;
        std::string piece(data, static_cast<std::size_t>(got));
        into += piece;
        update([&](ConnectionRecord& r) {
            r.received += piece;
            r.receivedPieces.push_back(piece);
        });
        return true;
    };

    std::string buffer;
    // Receives until the connection's bytes hold the text that many times;
    // false when they do not within a minute.
    auto awaitReceived = [&](const std::string& text, std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::size_t found = 0;
            {
                std::lock_guard lock(mutex_);
                const std::string& received = records_[static_cast<std::size_t>(index)].received;
                // Counts matches that do not overlap, over all bytes of the connection, including
                // requests already answered. An empty text matches again at the same place and so
                // meets any count at once.
                for (std::size_t at = received.find(text); at != std::string::npos && found < count;
                     at = received.find(text, at + text.size()))
                    ++found;
            }
            if (found >= count) return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            pollfd readable{connection->socket, POLLIN, 0};
            // Bytes OpenSSL has already decrypted do not make the socket readable, so poll could
            // wait for the whole limit while they lie ready.
            bool buffered = ssl && SSL_pending(ssl) > 0;
            if (!buffered && ::poll(&readable, 1, left) <= 0) return false;
            if (!receive(buffer)) return false;
        }
    };
    int onConnection = 0;
    bool closing = resetting;
    while (!closing) {
        // Answers every whole request in the buffer before reading again, which keeps pipelined
        // replies in order. Requests that arrive during awaitReceived land in the same buffer and
        // are picked up here.
        while (auto parsed = parseRequest(buffer)) {
            RecordedRequest request = std::move(parsed->first);
            buffer.erase(0, parsed->second);
            request.connection = index;
            request.indexOnConnection = onConnection++;
            {
                // Recorded before the handler runs, and the lock is released by then, so the
                // handler may call requests() and find the current one.
                std::lock_guard lock(mutex_);
                request.index = static_cast<int>(requests_.size());
                requests_.push_back(request);
                changed_.notify_all();
            }
            ScriptedReply reply = handler_(request);
            if (reply.awaitCount > 0 && !awaitReceived(reply.awaitText, reply.awaitCount)) {
                resetting = closing = true;
                break;
            }
            if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
            bool written = true;
            for (std::size_t i = 0; i < reply.pieces.size() && written; ++i) {
                if (i > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
                written = sendPiece(reply.pieces[i]);
            }
            // A failed write also ends the connection; with KeepOpen it then takes the graceful
            // path below.
            if (!written || reply.after != ScriptedReply::After::KeepOpen) {
                resetting = reply.after == ScriptedReply::After::Reset;
                cutting = reply.after == ScriptedReply::After::Cut;
                closing = true;
                break;
            }
        }
        // Leaving here means the client ended first or the read failed. A partial request in the
        // buffer gets no entry in requests_, though its bytes are in the connection's record.
        if (!closing && !receive(buffer)) break;
    }
    if (resetting) {
        // Lingering switched on with a time of 0 makes the later close send a reset and discard
        // data not yet sent.
        linger hard{1, 0};
        setsockopt(connection->socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else if (closing) {
        // A graceful close (a cut one without the close-notify): the client
        // sees the end, and whatever it still sends is recorded but not
        // answered.
        if (ssl && !cutting) SSL_shutdown(ssl);
        ::shutdown(connection->socket, SHUT_WR);
        update([](ConnectionRecord& r) { r.serverClosed = true; });
        std::string ignored;
        // Reads until the client closes or the destructor shuts the socket down. Closing with
        // unread data could cause a reset that costs the client the end of the reply.
        while (receive(ignored)) {
        }
    } else if (ssl) {
        SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    {
        // Removal from open_ and the close share one lock, so the destructor cannot shut down a
        // descriptor number that was already reused. Whoever sees ended set knows the socket is
        // closed.
        std::lock_guard lock(mutex_);
        std::erase(open_, connection);
        ::close(connection->socket);
        records_[static_cast<std::size_t>(index)].ended = true;
        changed_.notify_all();
    }
}

}  // namespace testsupport
