#include "kol/ConnectionManager.h"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/Channel.h"
#include "base/Exceptions.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "http/RequestBuilding.h"
#include "http/ResponseReader.h"
#include "http/StreamError.h"

namespace KoL {
namespace {

// One request handed to one connection. `number` is its count on that
// connection; `sent` tells the reader whether it was written (false: not
// written here, it moves on to the next connection) or why writing failed.
struct Pending {
    RequestItemType item;
    std::int64_t number = 0;
    // Its reply must be complete by then; set when it is handed to the
    // connection that writes it.
    Deadline deadline{};
    // Written again once already, after a reused connection was lost under it.
    bool retried = false;
    OneShot<bool> sent;
};
using PendingPtr = std::shared_ptr<Pending>;

// What is left to write of one request when the socket could not take it
// at once.
struct QueuedWrite {
    PendingPtr pending;
    std::string bytes;
};

// A managed connection. Requests are written by whoever hands them over
// (under connectionCell) as far as the socket takes them without waiting;
// the rest goes to the connection's writer thread, which keeps the order, so
// nobody holds the manager's lock across a blocking write and the reader can
// always go on reading replies. A null entry in either channel ends that
// thread.
struct ManagedConnection {
    std::shared_ptr<UpstreamStream> stream;
    Channel<std::optional<QueuedWrite>> writeQueue;
    std::atomic<int> queuedWrites{0};  // in writeQueue or being written
    bool writerStarted = false;        // changed only while connectionCell is held
    // A write failed or the connection was given up: nothing more is
    // written to it.
    std::atomic<bool> broken{false};
    Channel<PendingPtr> replyChannel;
    std::int64_t submittedCount = 0;  // changed only while connectionCell is held
    // Opened before any request needed it, so even its first request may
    // find it closed by the server.
    bool openedAhead = false;
    std::int64_t repliesRead = 0;  // by its reader only
};
using ConnectionPtr = std::shared_ptr<ManagedConnection>;

struct CellState {
    ConnectionPtr current;  // null: none open
    UtcTime lastActivity{};
};

std::exception_ptr stoppedFailure() {
    return std::make_exception_ptr(InternalError("the session's connection manager was stopped"));
}

void deliver(const RequestItemType& item, HttpReplyType reply) {
    std::optional<StatusCode> code;
    if (const auto* record = std::get_if<HttpReplyRecord>(&reply)) code = record->replyCode;
    // The first outcome stands; a cell filled by a caller is left alone.
    if (!item.replyCell->tryPut(std::move(reply)) || !item.onReply) return;
    try {
        item.onReply(code);
    } catch (...) {
        // The hook reports its own failures; the reader goes on.
    }
}

// The connection went away under the request (the server closed or reset
// it), as opposed to a broken reply or a time limit.
bool isConnectionLoss(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const StreamError& e) {
        return e.kind() == StreamError::Kind::EndOfStream || e.kind() == StreamError::Kind::Reset;
    } catch (...) {
        return false;
    }
}

class Manager : public std::enable_shared_from_this<Manager> {
public:
    Manager(std::string baseUrl, ConnectionManagerOptions options)
        : baseUrl_(std::move(baseUrl)), options_(std::move(options)) {}

    void start(const RequestQueue& queue) {
        auto self = shared_from_this();
        queue->setWriteHook([self](RequestItemType& item) { return self->dispatchAtOnce(item); });
        forkThread([self] { self->openInitially(); });
        forkThread([self, queue] { self->dispatch(queue); });
    }

private:
    void openInitially() {
        CellState state;
        try {
            std::tie(state.current, state.lastActivity) = openManagedConnection();
            state.current->openedAhead = true;
        } catch (...) {
            // The dispatcher opens one for the first request.
        }
        connectionCell_.put(std::move(state));
    }

    std::pair<ConnectionPtr, UtcTime> openManagedConnection() {
        UtcTime openedAt = options_.clock();
        auto connection = std::make_shared<ManagedConnection>();
        connection->stream = options_.opener(baseUrl_, options_.limits.connect);
        auto self = shared_from_this();
        forkThread([self, connection] { self->readReplies(connection); });
        return {connection, openedAt};
    }

    bool reusable(const CellState& state) const {
        return state.current && options_.clock() - state.lastActivity <= options_.idleLimit;
    }

    // In the thread that queues the item: hands it to the current
    // connection when that needs neither an opening nor a wait for the
    // manager's lock, and no earlier item still waits for the dispatcher
    // (the order of the queue holds). Otherwise the item is queued.
    bool dispatchAtOnce(RequestItemType& item) {
        if (isStopItem(item)) return false;  // behind what the dispatcher holds
        if (stopped_) {
            deliver(item, stoppedFailure());
            return true;
        }
        std::optional<CellState> held = connectionCell_.tryTake();
        if (!held) {
            ++waitingForDispatcher_;
            return false;
        }
        struct PutBack {
            ExclusiveCell<CellState>& cell;
            CellState& state;
            ~PutBack() { cell.put(std::move(state)); }
        } putBack{connectionCell_, *held};
        if (waitingForDispatcher_ > 0 || !reusable(*held)) {
            ++waitingForDispatcher_;
            return false;
        }
        submitRequest(held->current, item, false);
        return true;
    }

    void dispatch(const RequestQueue& queue) {
        for (;;) {
            RequestItemType item = queue->read();
            if (isStopItem(item)) return stop(*queue);
            try {
                connectionCell_.with([&](CellState& state) {
                    if (!reusable(state)) {
                        // An opening failure leaves the cell as it was.
                        auto [opened, openedAt] = openManagedConnection();
                        if (state.current) retire(*state.current);
                        state.current = std::move(opened);
                        state.lastActivity = openedAt;
                    }
                    submitRequest(state.current, item, false);
                });
            } catch (...) {
                wendgate::debugLog(item.itemContext,
                                   [&] { return "connchan error: " + failureText(std::current_exception()); });
                deliver(item, std::current_exception());
            }
            --waitingForDispatcher_;
        }
    }

    static bool isStopItem(const RequestItemType& item) { return !item.replyCell; }

    // The current connection is retired (its reader closes it after the
    // replies it still waits for); the dispatcher's thread ends.
    void stop(Channel<RequestItemType>& queue) {
        stopped_ = true;
        connectionCell_.with([](CellState& state) {
            if (state.current) retire(*state.current);
            state.current = nullptr;
        });
        // Closed as it is emptied: a request written from now on is refused
        // and fails in its writer's thread, so none is left unread.
        for (auto& item : queue.closeAndDrain())
            if (!isStopItem(item)) deliver(item, stoppedFailure());
    }

    // Only while connectionCell is held. The reply's time limit runs from
    // here, where its writing starts.
    void submitRequest(const ConnectionPtr& connection, const RequestItemType& item, bool retried) const {
        auto pending = std::make_shared<Pending>();
        pending->item = item;
        pending->number = ++connection->submittedCount;
        pending->retried = retried;
        pending->deadline = deadlineAfter(options_.limits.reply);
        if (pending->number > maxRequestsPerConnection || connection->broken)
            pending->sent.set(false);
        else
            write(connection, pending);
        connection->replyChannel.write(pending);
    }

    // Only while connectionCell is held: what the socket takes at once goes
    // out now, the rest through the writer thread, behind what it still
    // holds.
    static void write(const ConnectionPtr& connection, const PendingPtr& pending) {
        const HttpRequest& request = pending->item.itemRequest;
        std::string bytes = requestHeadText(request) + request.body;
        if (connection->queuedWrites == 0) {
            try {
                std::size_t sent = connection->stream->sendWithoutWaiting(bytes);
                if (sent == bytes.size()) {
                    pending->sent.set(true);
                    return;
                }
                bytes.erase(0, sent);
            } catch (...) {
                connection->broken = true;
                pending->sent.fail(std::current_exception());
                return;
            }
        }
        try {
            if (!connection->writerStarted) {
                forkThread([connection] { writeRequests(connection); });
                connection->writerStarted = true;
            }
        } catch (...) {
            connection->broken = true;
            pending->sent.fail(std::current_exception());
            return;
        }
        ++connection->queuedWrites;
        connection->writeQueue.write(QueuedWrite{pending, std::move(bytes)});
    }

    // No further request goes to it; its reader ends after the replies of
    // the requests already handed to it.
    static void retire(ManagedConnection& connection) { connection.replyChannel.write(nullptr); }

    static void writeRequests(const ConnectionPtr& connection) {
        for (;;) {
            std::optional<QueuedWrite> next = connection->writeQueue.read();
            if (!next) return;
            if (connection->broken) {
                next->pending->sent.set(false);
            } else {
                try {
                    connection->stream->writeNow(next->bytes, next->pending->deadline);
                    next->pending->sent.set(true);
                } catch (...) {
                    connection->broken = true;
                    next->pending->sent.fail(std::current_exception());
                }
            }
            --connection->queuedWrites;
        }
    }

    HttpReplyType readReply(ManagedConnection& connection, const Pending& pending, bool& streamEnded) const {
        const RequestItemType& item = pending.item;
        try {
            UpstreamStream& stream = *connection.stream;
            stream.setReadDeadline(pending.deadline);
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
            NameValuePairs headers = headerPairs(whole.headers);
            StatusCode code = whole.code;
            std::string body = whole.body;
            return HttpReplyRecord{item.itemUri, std::move(body), std::move(headers), code, std::move(whole)};
        } catch (...) {
            std::exception_ptr failure = namingTheLimit(std::current_exception());
            wendgate::debugLog(item.itemContext, [&] { return "http read exception: " + failureText(failure); });
            return failure;
        }
    }

    // A stream that ran out of time says no more than that; the request's
    // failure names the limit it passed.
    std::exception_ptr namingTheLimit(std::exception_ptr failure) const {
        try {
            std::rethrow_exception(failure);
        } catch (const StreamError& e) {
            if (e.kind() == StreamError::Kind::TimedOut)
                return std::make_exception_ptr(StreamError(
                    StreamError::Kind::TimedOut, "no complete reply within " + limitText(options_.limits.reply)));
        } catch (...) {
        }
        return failure;
    }

    void readReplies(const ConnectionPtr& connection) {
        try {
            for (;;) {
                std::optional<PendingPtr> next = connection->replyChannel.readFor(options_.idleLimit);
                if (!next) {
                    if (closedAsIdle(connection)) break;
                    continue;
                }
                PendingPtr pending = std::move(*next);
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
                bool reused = connection->openedAhead || connection->repliesRead > 0;
                std::uint64_t replyStart = connection->stream->consumedCount();
                bool streamEnded = false;
                HttpReplyType reply =
                    writeFailure ? HttpReplyType(writeFailure) : readReply(*connection, *pending, streamEnded);
                bool failed = reply.index() == 0;
                if (!failed) ++connection->repliesRead;
                if (failed && reused && !pending->retried && connection->stream->receivedCount() == replyStart &&
                    isConnectionLoss(std::get<0>(reply))) {
                    // The server closed the reused connection before it
                    // answered (as servers do with idle ones): the request
                    // goes once more, first on a fresh connection.
                    pending->retried = true;
                    connectionCell_.with([&](CellState& state) { giveUp(state, connection, {pending}); });
                    break;
                }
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
        connection->broken = true;
        connection->stream->close();
        connection->writeQueue.write(std::nullopt);
    }

    // A current connection that nothing waits on and that is idle past the
    // reuse limit will never be used again: it is let go at once.
    bool closedAsIdle(const ConnectionPtr& connection) {
        return connectionCell_.with([&](CellState& state) {
            if (state.current != connection || connection->replyChannel.size() != 0) return false;
            if (options_.clock() - state.lastActivity <= options_.idleLimit) return false;
            state.current = nullptr;
            return true;
        });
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

    // The requests still waiting on a connection that is given up (after
    // `first`), in order: a refresh when it is the current one, else they
    // are handed over behind the requests already on the current one. Only
    // while connectionCell is held.
    void giveUp(CellState& state, const ConnectionPtr& connection, std::vector<PendingPtr> first) {
        connection->broken = true;
        std::vector<PendingPtr> waiting = std::move(first);
        for (auto& pending : connection->replyChannel.drain())
            if (pending) waiting.push_back(std::move(pending));
        if (state.current == connection)
            refreshConnection(state, waiting);
        else if (!waiting.empty())
            submitAll(state, waiting);
    }

    // A new current connection, with the waiting requests first on it.
    void refreshConnection(CellState& state, const std::vector<PendingPtr>& waiting) {
        state.current = nullptr;
        submitAll(state, waiting);
    }

    // Opens a connection when the cell holds none; when that fails, every
    // waiting request receives the failure.
    void submitAll(CellState& state, const std::vector<PendingPtr>& waiting) {
        if (!state.current) {
            try {
                std::tie(state.current, state.lastActivity) = openManagedConnection();
            } catch (...) {
                for (const auto& pending : waiting)
                    deliver(pending->item, std::current_exception());
                return;
            }
        }
        for (const auto& pending : waiting)
            submitRequest(state.current, pending->item, pending->retried);
    }

    std::string baseUrl_;
    ConnectionManagerOptions options_;
    ExclusiveCell<CellState> connectionCell_;
    // Items queued for the dispatcher and not yet handed to a connection.
    std::atomic<int> waitingForDispatcher_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace

RequestQueue connectionManager(const std::string& baseUrl) { return connectionManager(baseUrl, {}); }

RequestQueue connectionManager(const std::string& baseUrl, ConnectionManagerOptions options) {
    auto manager = std::make_shared<Manager>(baseUrl, std::move(options));
    auto queue = std::make_shared<Channel<RequestItemType>>();
    manager->start(queue);
    return queue;
}

void stopConnectionManager(const RequestQueue& queue) {
    RequestItemType stop;
    // A second stop finds the queue closed: there is nothing left to end.
    queue->writeUnlessClosed(stop);
}

void queueRequestItem(const RequestQueue& queue, RequestItemType item) {
    if (!queue->writeUnlessClosed(item)) deliver(item, stoppedFailure());
}

ReplyCell queueRequest(const RequestQueue& queue, const Uri& uri, const HttpRequest& request, const RefType& ref) {
    auto cell = std::make_shared<ExclusiveCell<HttpReplyType>>();
    queueRequestItem(queue, RequestItemType{uri, request, cell, ref});
    return cell;
}

HttpReplyRecord awaitReply(const ReplyCell& cell) {
    HttpReplyType reply = cell->read();
    if (reply.index() == 0) std::rethrow_exception(std::get<0>(reply));
    return std::get<1>(std::move(reply));
}

}  // namespace KoL
