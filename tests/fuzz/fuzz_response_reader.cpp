// The response reader on any bytes from the game server: plain bodies by
// Content-Length or to the end of the stream, chunked bodies with trailers,
// interim 1xx replies and the 417 re-send. The first byte chooses the
// request the reply answers (bits 0-1: GET, HEAD, POST, POST; bit 2: a 417
// may be re-sent; bit 3: the body was already sent); the rest is what the
// server sends. A reply either reads, is refused as a failure value, or runs
// into the end of the stream.

#include "FuzzCheck.h"
#include "http/ResponseReader.h"
#include "http/StreamError.h"
#include "support/MemoryConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    testsupport::MemoryConnection conn(fuzzing::bytesOf(data + 1, size - 1));

    static const KoL::Uri target = *KoL::Uri::parseReference("/fight.php?action=attack");
    KoL::HttpRequest request;
    switch (choice & 3) {
        case 0: request.method = KoL::RequestMethod::fromWord("GET"); break;
        case 1: request.method = KoL::RequestMethod::fromWord("HEAD"); break;
        default:
            request.method = KoL::RequestMethod::fromWord("POST");
            request.body = "action=attack&whichitem=0";
    }
    request.uri = target;
    request.headers = {{"Host", "www.kingdomofloathing.com"}};
    bool retryAllowed = (choice & 4) != 0;
    bool bodyAlreadySent = (choice & 8) != 0;

    try {
        KoL::ResponseResult result = KoL::readResponse(conn, retryAllowed, bodyAlreadySent, request);
        if (!KoL::isFailure(result)) {
            const KoL::HttpResponse& response = std::get<1>(result);
            for (int digit : response.code) fuzzing::check(digit >= 0 && digit <= 9, "a status code is digits");
            fuzzing::check(static_cast<std::int64_t>(response.body.size()) <= static_cast<std::int64_t>(size),
                           "a body comes from the input");
        }
    } catch (const KoL::StreamError&) {
        // The reply ended before it was whole; the connection reports that.
    }
    return 0;
}
