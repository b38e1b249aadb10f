#include "proxy/ConnectionHandler.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "http/RequestReader.h"
#include "base/Util.h"
#include "base/WatchedSteps.h"
#include "proxy/AfterTheAnswer.h"
#include "proxy/OriginCheck.h"
#include "proxy/RequestValues.h"
#include "proxy/Response.h"
#include "proxy/SessionRoom.h"

namespace wendgate {
namespace {

KoL::RefType requestContext(const ConnectionInputs& inputs, bool chatClass, KoL::ConnectionType connection,
                            const KoL::ServerSessionType& session) {
    KoL::RefType context;
    // Only the first channel depends on the class: a chat request's entries there go to the
    // discard channel, while the second channel and the list cell are the same for both.
    context.logStuff = KoL::LogRefStuff{chatClass ? inputs.discardChannel : inputs.logWriterChannel,
                                        inputs.logWriterChannel, inputs.logListCell};
    context.processingStuff = std::nullopt;
    // A chat-class request's timing intervals must not move the depth the
    // page worker's requests nest by.
    KoL::TimingDepth depth =
        chatClass ? std::make_shared<KoL::Ref<std::int64_t>>(0) : inputs.serverTimingDepth;
    context.otherStuff = KoL::OtherRefStuff{std::move(connection), session.sessionDataRecord, std::move(depth)};
    context.stateLoaded = false;
    return context;
}

// For answers with no work left to do afterwards; a page job's answer is written and closed in
// separate steps in handleConnection.
void answer(KoL::BrowserStream& stream, const KoL::HttpResponse& response) {
    KoL::writeResponse(stream, response);
    KoL::closeStream(stream);
}

// Writes the job's answer; a page's only once its state writes are in, and
// its kept work after it (`elsewhere`: on another thread than the one that
// keeps it).
void deliverAnswer(KoL::BrowserStream& stream, const KoL::ServerSessionType& session,
                   const KoL::OneShot<KoL::HttpResponse>& result, AfterTheAnswer* afterTheAnswer, bool elsewhere);

}  // namespace

// Trims blanks, splits the value into a name and an optional port, and compares the whole name.
// "localhost.example" therefore fails although it begins with an accepted name.
bool isLocalHostHeader(const std::optional<std::string>& host) {
    if (!host) return false;
    std::string value = *host;
    auto begin = value.find_first_not_of(" \t");
    auto end = value.find_last_not_of(" \t");
    // A value of blanks alone has no first character to look at, so it must return before front()
    // is used.
    if (begin == std::string::npos) return false;
    value = value.substr(begin, end + 1 - begin);

    std::string name, rest;
    // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080"
    // splits into "[::1]" and ":8080", where a cut at the first colon would leave only "[".
    if (value.front() == '[') {
        auto close = value.find(']');
        if (close == std::string::npos) return false;
        name = value.substr(0, close + 1);
        rest = value.substr(close + 1);
    } else {
        auto colon = value.find(':');
        // Without a colon the position is npos, and substr then takes the whole value as the name.
        name = value.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : value.substr(colon);
    }
    if (!rest.empty()) {
        // This matters after a bracketed name: in "[::1]x" the rest is "x", which is no port, so
        // the header is refused.
        if (rest.front() != ':') return false;
        // The test is for digits only, so an empty port such as "localhost:" passes too. The
        // unsigned char parameter keeps the argument of isdigit in its valid range.
        if (!std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
    }
    // Host names do not depend on case, so "LocalHost" has to match as well.
    name = KoL::asciiLower(std::move(name));
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

KoL::HttpResponse livenessResponse() {
    return makeResponseWithHeaders("Wendgate is alive.", plainTextHeaders());
}

KoL::HttpResponse foreignHostResponse() {
    KoL::HttpResponse response =
        makeResponseWithHeaders("Error: Wendgate only answers requests addressed to localhost or 127.0.0.1.\n",
                                plainTextHeaders());
    // The status is held as three separate digits.
    response.code = {4, 0, 3};
    return response;
}

KoL::HttpResponse failureResponse(const std::exception_ptr& failure) {
    KoL::HttpResponse response =
        makeResponseWithHeaders("Error:\n\n" + KoL::failureText(failure), plainTextHeaders());
    response.code = {5, 0, 0};
    return response;
}

KoL::HttpResponse refusalResponse(int status) {
    std::string reason;
    switch (status) {
        case 413: reason = "the request body is larger than " + std::to_string(KoL::maxRequestBodyBytes) + " bytes"; break;
        case 431: reason = "the request head is larger than " + std::to_string(KoL::maxRequestHeadBytes) + " bytes"; break;
        // Covers 400 and also any status without a case of its own, so a new refusal status needs
        // its own reason here.
        default: reason = "the request target must be a path from the root or an http(s) URL"; break;
    }
    KoL::HttpResponse response = makeResponseWithHeaders("Error: " + reason + ".\n", plainTextHeaders());
    // Splits the status into its digits: 413 gives 413 / 100 = 4, 41 % 10 = 1 and 413 % 10 = 3.
    response.code = {status / 100, status / 10 % 10, status % 10};
    return response;
}

namespace {

// The failure is printed, and answered when the request was refused for its
// form or size.
void reportReadFailure(KoL::BrowserStream& stream, const KoL::ConnectionFailure& failure) {
    // Printed before the answer is tried, so the line is there even when writing to the browser
    // fails.
    KoL::printLine("recverror " + failure.text());
    if (failure.answerStatus != 0) answer(stream, refusalResponse(failure.answerStatus));
}

}  // namespace

namespace {

void deliverAnswer(KoL::BrowserStream& stream, const KoL::ServerSessionType& session,
                   const KoL::OneShot<KoL::HttpResponse>& result, AfterTheAnswer* afterTheAnswer, bool elsewhere) {
    KoL::HttpResponse response;
    try {
        response = result.wait();
    } catch (...) {
        response = failureResponse(std::current_exception());
    }
    if (!afterTheAnswer) return answer(stream, response);
    struct RunsKept {
        AfterTheAnswer& kept;
        bool elsewhere;
        // Also when the answer fails.
        ~RunsKept() {
            if (elsewhere) kept.runNowElsewhere();
            else kept.runNow();
        }
    };
    // Here, not in the page worker: a database another program holds keeps
    // this answer waiting, not every character's pages.
    awaitStateWrites(*session.sessionDataRecord);
    // The browser has the whole answer before the work kept for after it;
    // meanwhile it closes its end, so the close then need not wait for it.
    {
        RunsKept runs{*afterTheAnswer, elsewhere};
        KoL::writeResponse(stream, response);
        stream.endAnswer();
    }
    KoL::closeStream(stream);
}

}  // namespace

void handleConnection(const ConnectionInputs& inputs, KoL::BrowserStream& stream) {
    KoL::RequestResult read = KoL::receiveRequestHead(stream);
    if (KoL::isFailure(read)) return reportReadFailure(stream, std::get<0>(read));
    KoL::HttpRequest& request = std::get<1>(read);

    // Before anything else, the body included: a foreign host touches
    // neither the liveness path nor a session, and costs no upload.
    if (!isLocalHostHeader(KoL::findHeader(request.headers, "Host"))) return answer(stream, foreignHostResponse());
    stream.limitReadsByIdle();
    if (auto failure = KoL::receiveRequestBody(stream, request)) return reportReadFailure(stream, *failure);
    if (request.uri.path == "/wendgate-test") return answer(stream, livenessResponse());
    if (isForeignOriginRequest(request, localPortOf(stream.socket()))) return answer(stream, foreignOriginResponse());
    std::optional<KoL::Uri> requestUri = requestUriOf(request.uri);
    if (!requestUri) return answer(stream, refusalResponse(400));

    std::optional<std::string> cookie = KoL::findHeader(request.headers, "Cookie");
    KoL::OptFormParameters parameters;
    if (!request.body.empty()) parameters = KoL::decodeFormFields(request.body);
    std::string userAgent = upstreamUserAgentFor(KoL::findHeader(request.headers, "User-Agent"));

    std::string baseUrl = gameServerBaseUrl();
    std::string effectiveServer = effectiveServerFor(baseUrl);
    KoL::ServerSessionType session = findOrCreateSession(inputs.sessionTable, cookie, effectiveServer,
                                                         inputs.runInLogDatabase, inputs.runInStateDatabase,
                                                         inputs.connectionManager, inputs.whileLogDatabaseClosed);

    bool chatClass = isChatClassPath(requestUri->path);

    // A base URL that does not parse still makes a context; the request
    // fails where the base is first used.
    KoL::ConnectionType connection{cookie, userAgent, KoL::Uri::parseAbsolute(baseUrl).value_or(KoL::Uri{}),
                                   chatClass ? session.chatRequestQueue : session.pageRequestQueue};
    RequestJob job = newRequestJob(*requestUri, std::move(parameters),
                                   requestContext(inputs, chatClass, std::move(connection), session));
    JobResult result = job.jobResult;
    // A page job served in this thread leaves its rows for after the answer.
    std::optional<AfterTheAnswer> afterTheAnswer;
    if (!chatClass) {
        awaitRoomForPageJob(*session.sessionDataRecord);
        afterTheAnswer.emplace();
    }
    {
        // Given up while it served its own page job, this thread's answer
        // goes out from the take-over's thread, its kept rows with it.
        KoL::Owed answering([&](KoL::TakeOver&) {
            try {
                deliverAnswer(stream, session, *result, afterTheAnswer ? &*afterTheAnswer : nullptr, true);
            } catch (const std::exception& failure) {
                KoL::printLine("proxyError IO: " + KoL::failureText(failure));
            }
            KoL::closeStream(stream);  // the thread that would have closed it never does
        });
        (chatClass ? inputs.chatJobChannel : inputs.pageJobChannel)->write(std::move(job));
    }
    deliverAnswer(stream, session, *result, afterTheAnswer ? &*afterTheAnswer : nullptr, false);
}

}  // namespace wendgate
