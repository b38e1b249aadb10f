#pragma once
// A connection to an upstream server as a session's connection manager
// uses it: the connection operations for the reader, and writes that one
// thread may make while another reads. Plain TCP streams and TLS streams
// both offer it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/ConnFunctions.h"
#include "http/SocketWait.h"

namespace KoL {

class UpstreamStream : public ConnFunctionsBundle {
public:
    // Sends what goes out without waiting and returns how many of the bytes
    // that was. The rest must be handed to writeNow next, before any other
    // write (over TLS it is all or nothing, and a write that could not
    // finish is repeated with the same bytes).
    virtual std::size_t sendWithoutWaiting(std::string_view bytes) = 0;
    // Sends the bytes at once, with whatever was buffered before them;
    // waiting past the deadline fails with a TimedOut StreamError.
    virtual void writeNow(std::string_view bytes, const std::optional<Deadline>& deadline = std::nullopt) = 0;
    // Every read from now on fails once the deadline has passed; none lifts
    // it. Only for the reading thread.
    virtual void setReadDeadline(std::optional<Deadline> deadline) = 0;

    // Waits at most the limit until there may be input to read (received
    // bytes not yet taken count, as do the end of the stream and an error)
    // or the wake is raised; true when there may be input. Only for the
    // reading thread, between reads.
    virtual bool awaitInputOrWake(SocketWake& wake, std::chrono::milliseconds limit) = 0;

    // Bytes received so far, and how many of them readers have taken.
    virtual std::uint64_t receivedCount() const = 0;
    virtual std::uint64_t consumedCount() const = 0;

    // Ends both directions; a thread blocked on the stream wakes up and
    // fails. The resources go with the object.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

}  // namespace KoL
