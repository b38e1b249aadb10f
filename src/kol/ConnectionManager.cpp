#include "kol/ConnectionManager.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/Channel.h"
#include "base/DeadlineTimer.h"
#include "base/Exceptions.h"
#include "base/TextLog.h"
#include "base/Threads.h"
#include "base/Waiter.h"
#include "http/RequestBuilding.h"
#include "http/ResponseReader.h"
#include "http/StreamError.h"

namespace KoL {

struct ItemDelivery {
    std::atomic<bool> delivered{false};
    // The watch that fails the item at its deadline.
    DeadlineTimer::Ticket watch;
};

namespace {

// One request handed to one connection. `number` is its count on that
// connection; `sent` tells the reader whether it was written (false: not
// written here, it moves on to the next connection) or why writing failed.
struct Pending {
    RequestItemType item;
    std::int64_t number = 0;
    // Its page's deadline: its reply must be complete by then.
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
    // Raised for what its reader would not learn from the socket while it
    // waits there: a request not written, or no further request.
    SocketWake wake;
    // Whether the reader, with nothing in flight, may wait on the socket
    // (by its reader only).
    bool watchSocket = true;
    std::int64_t submittedCount = 0;  // changed only while connectionCell is held
    // Handed to it and not yet answered or moved on.
    std::atomic<int> inFlight{0};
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

// Puts the state taken from the cell back as it goes out of scope.
struct PutBack {
    ExclusiveCell<CellState>& cell;
    CellState& state;
    ~PutBack() { cell.put(std::move(state)); }
};

std::exception_ptr stoppedFailure() {
    return std::make_exception_ptr(InternalError("the session's connection manager was stopped"));
}

bool delivered(const RequestItemType& item) { return item.delivery && item.delivery->delivered; }

// The item's one outcome: false, and nothing done, when it has had one.
bool deliverOnce(const RequestItemType& item, HttpReplyType reply) {
    if (item.delivery && item.delivery->delivered.exchange(true)) return false;
    std::optional<StatusCode> code;
    if (const auto* record = std::get_if<HttpReplyRecord>(&reply)) code = record->replyCode;
    // A cell filled by a caller is left alone.
    if (!item.replyCell->tryPut(std::move(reply)) || !item.onReply) return true;
    try {
        item.onReply(code);
    } catch (...) {
        // The hook reports its own failures; the reader goes on.
    }
    return true;
}

std::exception_ptr timedOut(const std::string& text) {
    return std::make_exception_ptr(StreamError(StreamError::Kind::TimedOut, text));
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
        try {
            forkThread([self] { self->openInitially(); });
        } catch (...) {
            initialOpening_.set(Unit{});
            throw;
        }
        forkThread([self, queue] { self->dispatch(queue); });
    }

private:
    // Opened ahead, outside the cell: a request meanwhile waits for it no
    // longer than its own connect allowance.
    void openInitially() {
        try {
            ConnectionPtr opened;
            UtcTime openedAt;
            std::tie(opened, openedAt) = openManagedConnection(options_.limits.connect);
            connectionCell_.with([&](CellState& state) {
                // A request opened one meanwhile, or the manager stopped while
                // this one was on its way (the stop found no connection to
                // retire).
                if (state.current || stopped_) return retire(*opened);
                opened->openedAhead = true;
                state.current = opened;
                state.lastActivity = openedAt;
            });
        } catch (...) {
            // The dispatcher opens one for the first request.
        }
        initialOpening_.set(Unit{});
    }

    std::pair<ConnectionPtr, UtcTime> openManagedConnection(std::chrono::milliseconds limit) {
        UtcTime openedAt = options_.clock();
        auto connection = std::make_shared<ManagedConnection>();
        connection->stream = options_.opener(baseUrl_, limit);
        auto self = shared_from_this();
        forkThread([self, connection] { self->readReplies(connection); });
        return {connection, openedAt};
    }

    // The failure of a request whose page is out of time, or out of
    // connect allowance.
    std::exception_ptr outOfTime(const ExchangeBudget& budget) const {
        if (budget.expired()) return timedOut("no complete reply within " + limitText(options_.limits.reply));
        return timedOut("no connection within " + limitText(options_.limits.connect));
    }

    // A connection for the pages of these requests: the attempt may take
    // the least of their allowances, and its time is drawn from each.
    std::pair<ConnectionPtr, UtcTime> openFor(const std::vector<RequestItemType>& items) {
        std::vector<ExchangeBudget*> budgets;
        for (const auto& item : items)
            if (std::find(budgets.begin(), budgets.end(), item.budget.get()) == budgets.end())
                budgets.push_back(item.budget.get());
        std::chrono::milliseconds allowance = options_.limits.connect;
        for (const auto* budget : budgets) allowance = std::min(allowance, budget->connectAllowance());
        if (allowance <= std::chrono::milliseconds(0)) std::rethrow_exception(outOfTime(*items.front().budget));
        struct Spends {
            std::vector<ExchangeBudget*>& budgets;
            std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
            ~Spends() {
                for (auto* budget : budgets) budget->spendConnecting(std::chrono::steady_clock::now() - began);
            }
        } spends{budgets};
        return openManagedConnection(allowance);
    }

    // While the connection opened ahead is on its way, a request waits for
    // it (not for a second one of its own), drawing the wait from its
    // allowance.
    void awaitInitialOpening(const RequestItemType& item) {
        if (initialOpening_.isFilled()) return;
        auto began = std::chrono::steady_clock::now();
        initialOpening_.waitFor(item.budget->connectAllowance());
        item.budget->spendConnecting(std::chrono::steady_clock::now() - began);
    }

    // The item's outcome; the watch of its deadline is called off.
    void deliver(const RequestItemType& item, HttpReplyType reply) {
        if (deliverOnce(item, std::move(reply)) && item.delivery) deadlines_->cancel(item.delivery->watch);
    }

    // Gives the item its page's budget (a page of its own when it has none)
    // and the watch that fails it at its deadline.
    void watch(RequestItemType& item) {
        if (!item.budget) item.budget = std::make_shared<ExchangeBudget>();
        item.budget->limitBy(options_.limits);
        item.delivery = std::make_shared<ItemDelivery>();
        try {
            item.delivery->watch = deadlines_->schedule(
                item.budget->deadline(),
                [weak = weak_from_this(), item = RequestItemType{{}, {}, item.replyCell, {}, item.onReply, item.budget,
                                                                 item.delivery}] {
                    if (auto self = weak.lock()) self->expire(item);
                });
        } catch (...) {
            // No thread for the watch: the deadlines of the reads and
            // writes still bound the request.
        }
    }

    // The deadline passed before the item's outcome: it fails, and the
    // current connection, which it waits on or behind, is retired when it
    // has requests in flight, so that what is queued next goes on a fresh
    // one instead of waiting behind the stall too. The retiring comes
    // first, so that what the caller queues on the failure goes there. The
    // timer's thread never waits for the cell (an opening may hold it, and
    // the other deadlines must not wait for that): a thread of its own
    // retires the connection then.
    void expire(const RequestItemType& item) {
        if (delivered(item)) return;
        if (std::optional<CellState> held = connectionCell_.tryTake()) {
            PutBack putBack{connectionCell_, *held};
            retireBusy(*held);
        } else {
            try {
                forkThread([self = shared_from_this()] { self->connectionCell_.with(retireBusy); });
            } catch (...) {
                // The stalled connection goes at the deadline of its first reply.
            }
        }
        deliverOnce(item, outOfTime(*item.budget));
    }

    static void retireBusy(CellState& state) {
        if (!state.current || state.current->inFlight == 0) return;
        retire(*state.current);
        state.current = nullptr;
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
        watch(item);
        std::optional<CellState> held = connectionCell_.tryTake();
        if (!held) {
            ++waitingForDispatcher_;
            return false;
        }
        PutBack putBack{connectionCell_, *held};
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
                // One out of time while it waited has had its outcome.
                if (!delivered(item)) awaitInitialOpening(item);
                connectionCell_.with([&](CellState& state) {
                    if (delivered(item)) return;
                    if (!reusable(state)) {
                        // An opening failure leaves the cell as it was.
                        auto [opened, openedAt] = openFor({item});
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
        // Before the cell: a connection opened ahead that reaches the cell
        // after the stop finds it stopped and is retired there.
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

    // Only while connectionCell is held. An item that has had its outcome
    // (its deadline passed while it waited) is not written again.
    void submitRequest(const ConnectionPtr& connection, const RequestItemType& item, bool retried) {
        if (delivered(item)) return;
        if (item.budget->expired()) return deliver(item, outOfTime(*item.budget));
        auto pending = std::make_shared<Pending>();
        pending->item = item;
        pending->number = ++connection->submittedCount;
        pending->retried = retried;
        pending->deadline = item.budget->deadline();
        ++connection->inFlight;
        // Handed over before its bytes go out, so that the reader finds it
        // when the reply comes.
        connection->replyChannel.write(pending);
        // Without a watch only the read's deadline bounds the request: the
        // reader must take it now rather than wait on the socket.
        if (!item.delivery || item.delivery->watch.id == 0) connection->wake.raise();
        if (pending->number > maxRequestsPerConnection || connection->broken)
            notWritten(*connection, *pending);
        else
            write(connection, pending);
    }

    // The reader learns of a request not written (none goes out, or its
    // write failed) from its outcome, not from the socket.
    static void notWritten(ManagedConnection& connection, Pending& pending, std::exception_ptr failure = nullptr) {
        if (failure) pending.sent.fail(failure);
        else pending.sent.set(false);
        connection.wake.raise();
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
                notWritten(*connection, *pending, std::current_exception());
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
            notWritten(*connection, *pending, std::current_exception());
            return;
        }
        ++connection->queuedWrites;
        connection->writeQueue.write(QueuedWrite{pending, std::move(bytes)});
    }

    // No further request goes to it; its reader ends after the replies of
    // the requests already handed to it.
    static void retire(ManagedConnection& connection) {
        connection.replyChannel.write(nullptr);
        connection.wake.raise();
    }

    static void writeRequests(const ConnectionPtr& connection) {
        for (;;) {
            std::optional<QueuedWrite> next = connection->writeQueue.read();
            if (!next) return;
            if (connection->broken) {
                notWritten(*connection, *next->pending);
            } else {
                try {
                    connection->stream->writeNow(next->bytes, next->pending->deadline);
                    next->pending->sent.set(true);
                } catch (...) {
                    connection->broken = true;
                    notWritten(*connection, *next->pending, std::current_exception());
                }
            }
            --connection->queuedWrites;
        }
    }

    // `awaited`: the reader waited on the socket for this reply, which is
    // then due by its page's deadline even when that passed meanwhile.
    HttpReplyType readReply(ManagedConnection& connection, const Pending& pending, bool awaited,
                            bool& streamEnded) const {
        const RequestItemType& item = pending.item;
        try {
            UpstreamStream& stream = *connection.stream;
            // The reply of a request already failed for its deadline is read
            // all the same, so the replies behind it stay in step; within a
            // limit of its own.
            stream.setReadDeadline(delivered(item) && !awaited ? deadlineAfter(options_.limits.reply)
                                                               : pending.deadline);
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
                bool awaited = false;
                std::optional<PendingPtr> next = nextPending(*connection, awaited);
                if (!next) {
                    if (closedAsIdle(connection)) break;
                    continue;
                }
                PendingPtr pending = std::move(*next);
                if (!pending) break;
                struct Answered {
                    std::atomic<int>& inFlight;
                    ~Answered() { --inFlight; }
                } answered{connection->inFlight};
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
                    writeFailure ? HttpReplyType(writeFailure) : readReply(*connection, *pending, awaited, streamEnded);
                bool failed = reply.index() == 0;
                if (!failed) {
                    ++connection->repliesRead;
                    // Whatever made the socket ready while nothing was in
                    // flight was read with the reply.
                    connection->watchSocket = true;
                }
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

    // The next request handed to the connection, or nothing once the idle
    // limit passed without one (or sooner). With nothing in flight the reader
    // waits on the socket rather than on its channel: a request is handed over
    // before its bytes go out, so its reply finds it there, and writing it
    // wakes nobody; what the socket does not tell raises the wake. Input no
    // request asked for (the server closed the connection, a TLS message)
    // would keep the socket ready: the reader then waits on its channel until
    // a reply has been read.
    // `awaited` tells whether it was found after a wait on the socket.
    std::optional<PendingPtr> nextPending(ManagedConnection& connection, bool& awaited) const {
        if (std::optional<PendingPtr> next = connection.replyChannel.tryRead()) return next;
        if (!connection.watchSocket || !connection.wake.usable())
            return connection.replyChannel.readFor(options_.idleLimit);
        bool input = connection.stream->awaitInputOrWake(connection.wake, options_.idleLimit);
        if (std::optional<PendingPtr> next = connection.replyChannel.tryRead()) {
            awaited = next->get() != nullptr;
            return next;
        }
        if (input) connection.watchSocket = false;
        return std::nullopt;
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
    // waiting request receives the failure. One whose page has no connect
    // allowance left fails without an attempt.
    void submitAll(CellState& state, const std::vector<PendingPtr>& waiting) {
        std::vector<PendingPtr> going;
        for (const auto& pending : waiting) {
            if (delivered(pending->item)) continue;
            if (!state.current && pending->item.budget->connectAllowance() <= std::chrono::milliseconds(0))
                deliver(pending->item, outOfTime(*pending->item.budget));
            else
                going.push_back(pending);
        }
        if (going.empty()) return;
        if (!state.current) {
            std::vector<RequestItemType> items;
            for (const auto& pending : going) items.push_back(pending->item);
            try {
                std::tie(state.current, state.lastActivity) = openFor(items);
            } catch (...) {
                for (const auto& pending : going)
                    deliver(pending->item, std::current_exception());
                return;
            }
        }
        for (const auto& pending : going)
            submitRequest(state.current, pending->item, pending->retried);
    }

    std::string baseUrl_;
    ConnectionManagerOptions options_;
    ExclusiveCell<CellState> connectionCell_{CellState{}};
    // Filled once the connection opened ahead is in the cell, or failed.
    OneShot<Unit> initialOpening_;
    std::shared_ptr<DeadlineTimer> deadlines_ = std::make_shared<DeadlineTimer>();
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
    // Its watch, if the hook set one, finds it delivered.
    if (!queue->writeUnlessClosed(item)) deliverOnce(item, stoppedFailure());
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
