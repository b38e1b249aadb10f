// The browser request reader on any bytes a browser may send: the request
// line, header lines and a body by Content-Length or chunked coding, read
// from a real socket as the local server reads it. A request either reads
// or is refused as a failure value.

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "FuzzCheck.h"
#include "http/BrowserStream.h"
#include "http/RequestReader.h"

namespace {

// Sends the bytes and ends the stream; from a thread when they might not
// fit the socket's buffer at once.
void sendAllAndClose(int socket, std::string bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the reader closed its end
        sent += static_cast<std::size_t>(n);
    }
    ::close(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int sockets[2];
    fuzzing::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0, "a socket pair");
    std::string input = fuzzing::bytesOf(data, size);
    std::thread writer;
    if (input.size() <= 64 * 1024) sendAllAndClose(sockets[1], std::move(input));
    else writer = std::thread(sendAllAndClose, sockets[1], std::move(input));
    {
        KoL::BrowserStream stream(sockets[0]);
        KoL::RequestResult result = KoL::receiveHTTP(stream);
        if (!KoL::isFailure(result)) {
            const KoL::HttpRequest& request = std::get<1>(result);
            fuzzing::check(request.body.size() <= size, "a body comes from the input");
            (void)request.uri.toString();
            (void)request.method.word();
        }
    }
    if (writer.joinable()) writer.join();
    return 0;
}
