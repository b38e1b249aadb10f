#pragma once
// The work of one browser connection once the data files are loaded: read
// one request, answer the liveness path or a request for a foreign host
// itself, otherwise attach the request to its session, hand a job to the
// page worker or the chat dispatcher, wait for its answer and write it. One
// request and one answer per connection.

#include <exception>
#include <optional>
#include <string>

#include "http/BrowserStream.h"
#include "http/HttpTypes.h"
#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"
#include "proxy/RequestJob.h"
#include "proxy/ServerState.h"
#include "proxy/SessionTable.h"

namespace wendgate {

// The start-up objects every connection thread works with.
struct ConnectionInputs {
    SessionTable sessionTable;
    JobChannel pageJobChannel;
    JobChannel chatJobChannel;
    KoL::LogChannel logWriterChannel;
    KoL::LogChannel discardChannel;
    KoL::LogListCell logListCell;  // the server's one cell, in every context
    FileDatabaseRunner runInLogDatabase;
    FileDatabaseRunner runInStateDatabase;
    KoL::TimingDepth serverTimingDepth;  // shared by all page requests
    ConnectionManagerStarter connectionManager;
    WhileDatabaseClosed whileLogDatabaseClosed;
};

// True for a Host header naming localhost, 127.0.0.1 or [::1], with or
// without a port. Anything else (a missing header included) may be a web
// page that reached the loopback port through a name it controls, so it
// must not get at the player's session.
bool isLocalHostHeader(const std::optional<std::string>& host);

// 200, text/plain: "Wendgate is alive."
KoL::HttpResponse livenessResponse();
// 403, text/plain, one line: the answer to a request for a foreign host.
KoL::HttpResponse foreignHostResponse();
// 500, text/plain: "Error:", two line feeds and the failure's text.
KoL::HttpResponse failureResponse(const std::exception_ptr& failure);
// The answer to a request refused for its form or size: 400 (a request
// target of another form), 413 (body too large) or 431 (head too large),
// text/plain with one line saying why.
KoL::HttpResponse refusalResponse(int status);

// Reads and answers one request on the stream and closes it. A read
// failure prints "recverror " and its text and answers nothing, unless the
// request was refused for its form or size (refusalResponse). The Host
// check comes right after the head, before any body is read. Failures of
// the socket layer and others reach the caller (connectionThread).
void handleConnection(const ConnectionInputs& inputs, KoL::BrowserStream& stream);

}  // namespace wendgate
