#include "kol/ConnectionManager.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/Channel.h"
#include "base/Exceptions.h"
#include "http/RequestBuilding.h"
#include "http/ResponseReader.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "base/TextLog.h"

namespace KoL {
namespace {

// One request handed to one connection. `number` is its count on that
// connection; `sent` tells the reader whether it was written (false: beyond
// the 80th, kept for the next connection) or why writing failed.
struct Pending {
    RequestItemType item;
    std::int64_t number = 0;
    OneShot<bool> sent;
};
using PendingPtr = std::shared_ptr<Pending>;

// A managed connection. Its own writer thread writes the requests in the
// order they were handed over, so nobody holds the manager's lock across a
// blocking write and the reader can always go on reading replies. A null
// entry in either channel ends that thread.
struct ManagedConnection {
    std::shared_ptr<SocketStream> stream;
    Channel<PendingPtr> writeQueue;
    Channel<PendingPtr> replyChannel;
    std::int64_t submittedCount = 0;  // changed only while connectionCell is held
};
using ConnectionPtr = std::shared_ptr<ManagedConnection>;

struct CellState {
    ConnectionPtr current;  // null: none open
    UtcTime lastActivity{};
};

void deliver(const RequestItemType& item, HttpReplyType reply) {
    // The first outcome stands; a cell filled by a caller is left alone.
    item.replyCell->tryPut(std::move(reply));
}

class Manager : public std::enable_shared_from_this<Manager> {
public:
    Manager(std::string baseUrl, ConnectionManagerOptions options)
        : baseUrl_(std::move(baseUrl)), options_(std::move(options)) {}

    void start(const RequestQueue& queue) {
        auto self = shared_from_this();
        forkThread([self] { self->openInitially(); });
        forkThread([self, queue] { self->dispatch(queue); });
    }

private:
    void openInitially() {
        CellState state;
        try {
            std::tie(state.current, state.lastActivity) = openManagedConnection();
        } catch (...) {
            // The dispatcher opens one for the first request.
        }
        connectionCell_.put(std::move(state));
    }

    std::pair<ConnectionPtr, UtcTime> openManagedConnection() {
        UtcTime openedAt = options_.clock();
        auto connection = std::make_shared<ManagedConnection>();
        connection->stream = options_.opener(baseUrl_);
        auto self = shared_from_this();
        forkThread([connection] { writeRequests(connection); });
        forkThread([self, connection] { self->readReplies(connection); });
        return {connection, openedAt};
    }

    [[noreturn]] void dispatch(const RequestQueue& queue) {
        for (;;) {
            RequestItemType item = queue->read();
            try {
                connectionCell_.with([&](CellState& state) {
                    UtcTime now = options_.clock();
                    if (!state.current || now - state.lastActivity > connectionIdleLimit) {
                        // An opening failure leaves the cell as it was.
                        auto [opened, openedAt] = openManagedConnection();
                        if (state.current) retire(*state.current);
                        state.current = std::move(opened);
                        state.lastActivity = openedAt;
                    }
                    submitRequest(*state.current, item);
                });
            } catch (...) {
                wendgate::debugLog(item.itemContext,
                                   [&] { return "connchan error: " + failureText(std::current_exception()); });
                deliver(item, std::current_exception());
            }
        }
    }

    // Only while connectionCell is held.
    static void submitRequest(ManagedConnection& connection, const RequestItemType& item) {
        auto pending = std::make_shared<Pending>();
        pending->item = item;
        pending->number = ++connection.submittedCount;
        if (pending->number <= maxRequestsPerConnection)
            connection.writeQueue.write(pending);
        else
            pending->sent.set(false);
        connection.replyChannel.write(pending);
    }

    // No further request goes to it; its reader ends after the replies of
    // the requests already handed to it.
    static void retire(ManagedConnection& connection) { connection.replyChannel.write(nullptr); }

    static void writeRequests(const ConnectionPtr& connection) {
        for (;;) {
            PendingPtr pending = connection->writeQueue.read();
            if (!pending) return;
            try {
                const HttpRequest& request = pending->item.itemRequest;
                connection->stream->connPut(requestHeadText(request));
                connection->stream->connPut(request.body);
                connection->stream->connFlush();
                pending->sent.set(true);
            } catch (...) {
                pending->sent.fail(std::current_exception());
            }
        }
    }

    static HttpReplyType readReply(ManagedConnection& connection, const RequestItemType& item, bool& streamEnded) {
        try {
            SocketStream& stream = *connection.stream;
            const RefType& ref = item.itemContext;
            HeadResult head =
                wendgate::log_http(ref, 500, "HTTP head", [&] { return parseResponseHead(readHeaderLines(stream)); });
            // The body went out with the head. A 417 is final here: sending
            // the request again would put the replies behind it out of step.
            ResponseResult response = wendgate::log_http(ref, 1000, "HTTP body", [&] {
                return switchResponse(stream, false, true, std::move(head), item.itemRequest);
            });
            if (isFailure(response)) throw UserError(std::get<0>(response).text());
            // A body without length or chunks ends with the stream.
            streamEnded = stream.isClosed();
            HttpResponse& whole = std::get<1>(response);
            return HttpReplyRecord{item.itemUri, whole.body, headerPairs(whole.headers), whole.code, whole};
        } catch (...) {
            wendgate::debugLog(item.itemContext,
                               [&] { return "http read exception: " + failureText(std::current_exception()); });
            return std::current_exception();
        }
    }

    void readReplies(const ConnectionPtr& connection) {
        try {
            for (;;) {
                PendingPtr pending = connection->replyChannel.read();
                if (!pending) break;
                std::exception_ptr writeFailure;
                bool written = false;
                try {
                    written = pending->sent.wait();
                } catch (...) {
                    writeFailure = std::current_exception();
                }
                if (!writeFailure && !written) {
                    // Never written here: it moves on with the rest.
                    connectionCell_.with([&](CellState& state) { giveUp(state, connection, {pending}); });
                    break;
                }
                bool streamEnded = false;
                HttpReplyType reply =
                    writeFailure ? HttpReplyType(writeFailure) : readReply(*connection, pending->item, streamEnded);
                bool failed = reply.index() == 0;
                bool closing = !failed && closesConnection(std::get<1>(reply));
                // The caller is released only after the decision: a request
                // it queues next must not go to a connection about to be
                // given up (it would be written there and then again on the
                // next connection).
                bool keep = decideAfterReply(connection, *pending, failed || closing || streamEnded);
                deliver(pending->item, std::move(reply));
                if (!keep) break;
            }
        } catch (...) {
            // Nothing above is expected to fail; the connection is given up.
        }
        connection->stream->close();
        connection->writeQueue.write(nullptr);
    }

    static bool closesConnection(const HttpReplyRecord& reply) {
        for (const auto& [name, value] : reply.replyHeaders)
            if (name == "Connection") return value == "close";
        return false;
    }

    // True when the reader goes on with this connection.
    bool decideAfterReply(const ConnectionPtr& connection, const Pending& answered, bool giveUpConnection) {
        return connectionCell_.with([&](CellState& state) {
            if (answered.number == maxRequestsPerConnection || giveUpConnection) {
                giveUp(state, connection, {});
                return false;
            }
            if (state.current == connection) state.lastActivity = options_.clock();
            return true;
        });
    }

    // The requests still waiting on the connection (after `first`), in
    // order, go to a new connection when it is the current one (a refresh),
    // else behind the requests already on the current connection. Only while
    // connectionCell is held.
    void giveUp(CellState& state, const ConnectionPtr& connection, std::vector<PendingPtr> first) {
        std::vector<PendingPtr> waiting = std::move(first);
        for (auto& pending : connection->replyChannel.drain())
            if (pending) waiting.push_back(std::move(pending));
        bool refresh = state.current == connection;
        if (refresh) state.current = nullptr;
        if (!state.current && (refresh || !waiting.empty())) {
            try {
                std::tie(state.current, state.lastActivity) = openManagedConnection();
            } catch (...) {
                for (const auto& pending : waiting)
                    deliver(pending->item, std::current_exception());
                return;
            }
        }
        for (const auto& pending : waiting)
            submitRequest(*state.current, pending->item);
    }

    std::string baseUrl_;
    ConnectionManagerOptions options_;
    ExclusiveCell<CellState> connectionCell_;
};

}  // namespace

RequestQueue connectionManager(const std::string& baseUrl) { return connectionManager(baseUrl, {}); }

RequestQueue connectionManager(const std::string& baseUrl, ConnectionManagerOptions options) {
    auto manager = std::make_shared<Manager>(baseUrl, std::move(options));
    auto queue = std::make_shared<Channel<RequestItemType>>();
    manager->start(queue);
    return queue;
}

ReplyCell queueRequest(const RequestQueue& queue, const Uri& uri, const HttpRequest& request, const RefType& ref) {
    auto cell = std::make_shared<ExclusiveCell<HttpReplyType>>();
    queue->write(RequestItemType{uri, request, cell, ref});
    return cell;
}

HttpReplyRecord awaitReply(const ReplyCell& cell) {
    HttpReplyType reply = cell->read();
    if (reply.index() == 0) std::rethrow_exception(std::get<0>(reply));
    return std::get<1>(std::move(reply));
}

}  // namespace KoL
