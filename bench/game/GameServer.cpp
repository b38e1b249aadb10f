// The pipeline benchmark's stand-in game server, run in a process of its own
// so that its work is not counted as the proxy's: one thread, answers made in
// advance and sent at once. "/api.php" gets the status object, every other
// path the game page; every session cookie counts as logged in, each as a
// character of its own (so that many sessions at once write many logs, as
// many players would), the benchmark's first cookie as "Benchmarker". Requests on
// one connection (pipelined ones too) are answered in order, and a
// connection stays open until the client ends it or asks for "close".
//
// Listens on 127.0.0.1 on a free port, prints "port N" and serves until it
// is ended by a signal or its parent process ends.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GamePages.h"

namespace {

std::string reply(std::string_view contentType, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nDate: Sun, 31 Dec 2023 12:00:00 GMT\r\nServer: Apache\r\n"
           "Cache-Control: no-store, no-cache, must-revalidate\r\nPragma: no-cache\r\n"
           "Expires: Thu, 19 Nov 1981 08:52:00 GMT\r\nContent-Type: " +
           std::string(contentType) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Connection {
    std::string in;
    std::string out;
    bool closeAfterWrite = false;
};

std::string lowerCase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The value of a header field in the head, or empty.
std::string headerValue(std::string_view head, std::string_view lowerName) {
    std::string lowered = lowerCase(head);
    std::string key = "\r\n" + std::string(lowerName) + ":";
    auto at = lowered.find(key);
    if (at == std::string::npos) return "";
    auto start = at + key.size();
    auto end = lowered.find("\r\n", start);
    std::string value = lowered.substr(start, end - start);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

// The status of the session the request's cookie names: "Benchmarker" for
// the benchmark's first session, otherwise a name made from the session id.
class StatusReplies {
public:
    explicit StatusReplies(std::string status) : status_(std::move(status)) {}

    const std::string& forCookie(const std::string& cookie) {
        auto found = replies_.find(cookie);
        if (found != replies_.end()) return found->second;
        std::string status = status_;
        if (std::string id = sessionId(cookie); !id.empty() && id != firstSession) {
            const std::string name = "\"name\":\"Benchmarker\"";
            status.replace(status.find(name), name.size(), "\"name\":\"Bench" + id.substr(id.size() - 8) + "\"");
        }
        return replies_.emplace(cookie, reply("application/json; charset=UTF-8", status)).first->second;
    }

private:
    static constexpr std::string_view firstSession = "0123456789abcdef0123456789abcdef";

    static std::string sessionId(const std::string& cookie) {
        auto at = cookie.find("phpsessid=");
        if (at == std::string::npos) return "";
        std::string id = cookie.substr(at + 10, cookie.find(';', at) - at - 10);
        return id.size() >= 8 ? id : "";
    }

    std::string status_;
    std::map<std::string, std::string> replies_;
};

// Answers every whole request in the buffer; false when a request is broken.
bool answerRequests(Connection& connection, const std::string& pageReply, StatusReplies& statusReplies) {
    for (;;) {
        auto headEnd = connection.in.find("\r\n\r\n");
        if (headEnd == std::string::npos) return true;
        std::string_view head(connection.in.data(), headEnd);
        std::size_t bodyLength = 0;
        if (std::string length = headerValue(head, "content-length"); !length.empty()) {
            char* end = nullptr;
            bodyLength = std::strtoul(length.c_str(), &end, 10);
            if (*end) return false;
        }
        if (connection.in.size() < headEnd + 4 + bodyLength) return true;
        auto targetStart = head.find(' ');
        if (targetStart == std::string_view::npos) return false;
        std::string_view target = head.substr(targetStart + 1, head.find(' ', targetStart + 1) - targetStart - 1);
        if (auto scheme = target.find("://"); scheme != std::string_view::npos)
            target.remove_prefix(std::min(target.size(), target.find('/', scheme + 3)));
        bool api = target.substr(0, target.find('?')) == "/api.php";
        connection.out += api ? statusReplies.forCookie(headerValue(head, "cookie")) : pageReply;
        if (headerValue(head, "connection") == "close") connection.closeAfterWrite = true;
        connection.in.erase(0, headEnd + 4 + bodyLength);
        if (connection.closeAfterWrite) return true;
    }
}

int listenOnLoopback() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 512) != 0) {
        std::perror("stand-in game: listen");
        return -1;
    }
    return listener;
}

}  // namespace

int main() {
    // A benchmark that dies must not leave its stand-in behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    signal(SIGPIPE, SIG_IGN);
    const std::string pageReply = reply("text/html; charset=UTF-8", wendgate::bench::benchGamePage());
    StatusReplies statusReplies(wendgate::bench::benchApiStatus());
    int listener = listenOnLoopback();
    if (listener < 0) return 1;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    std::printf("port %d\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    std::map<int, Connection> connections;
    std::vector<pollfd> polled;
    char buffer[64 * 1024];
    for (;;) {
        polled.clear();
        polled.push_back({listener, POLLIN, 0});
        for (auto& [fd, connection] : connections)
            polled.push_back({fd, static_cast<short>(connection.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        if (poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents & POLLIN) {
            for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                int yes = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                connections[fd];
            }
        }
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (!polled[i].revents) continue;
            int fd = polled[i].fd;
            Connection& connection = connections[fd];
            bool ended = false;
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    connection.in.append(buffer, static_cast<std::size_t>(got));
                    if (!answerRequests(connection, pageReply, statusReplies)) ended = true;
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ended = true;
                }
            }
            while (!ended && !connection.out.empty()) {
                ssize_t sent = send(fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
                if (sent < 0) {
                    if (errno != EAGAIN && errno != EINTR) ended = true;
                    break;
                }
                connection.out.erase(0, static_cast<std::size_t>(sent));
            }
            if (!ended && connection.out.empty() && connection.closeAfterWrite) ended = true;
            if (ended) {
                ::close(fd);
                connections.erase(fd);
            }
        }
    }
}
