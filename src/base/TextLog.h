#pragma once
// The four text logs ("files-downloaded.txt", "timing-log.txt",
// "lua-log.txt", "http-log.txt") and the timing helpers that write them.
// Callers never touch a file: every line is queued as an action on one of the
// context's log channels, and the log-writer thread appends the lines in
// order.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/UtilTypes.h"

namespace wendgate {

void queueLogAction(const KoL::RefType& ref, KoL::LogAction action);
// Queues the append of one line (and a line feed) to the named file.
void appendTextLog(const KoL::RefType& ref, std::string fileName, std::string line);
// The action that appends one line to a file, creating it when missing.
void appendLineToFile(const std::string& fileName, const std::string& line);

// The queued append of one line, as the log writer recognises it: it
// gathers these and writes the lines of each file together. Every line is
// written with its secrets masked.
struct TextLogLine {
    std::string fileName;
    std::string line;
    // A failure is reported as "lua_log_line error:" here rather than by
    // the log writer.
    bool luaLog = false;

    // Appends the line at once (opening and closing the file).
    void operator()() const;
};

struct TextLogOptions {
    // A file that the next lines would take past this size is first renamed
    // to its earlier name (replacing the earlier file), and a new one begins.
    std::int64_t rotateAt = std::int64_t{16} << 20;
};

// The name a text log's earlier part goes by: "timing-log.old.txt" for
// "timing-log.txt", the name with ".old" added for a name without ".txt".
std::string earlierTextLogName(const std::string& fileName);

// The text-log files the log writer keeps open between lines. Lines are
// gathered and written file by file, in order and whole, one write per
// file; before each write its name is looked at once, and a file that was
// removed or replaced since the last write is opened anew, so the next line
// creates it again. A file that reaches its size limit becomes the earlier
// file between two writes, so no line is cut or lost at the switch. A line
// that cannot be written is reported ("writelog error: ..." or, for a
// lua-log line, "lua_log_line error:...") and lost.
class TextLogFiles {
public:
    explicit TextLogFiles(TextLogOptions options = {}) : options_(std::move(options)) {}
    ~TextLogFiles();
    TextLogFiles(const TextLogFiles&) = delete;
    TextLogFiles& operator=(const TextLogFiles&) = delete;

    void add(const TextLogLine& line);
    void flush();

private:
    struct File {
        int descriptor = -1;
        unsigned long long device = 0, inode = 0;
        std::int64_t size = 0;
        bool rotationFailureShown = false;
        std::string pending;
        int pendingLines = 0, pendingLuaLines = 0;
    };
    void writeOut(const std::string& fileName, File& file);
    void closeIfReplaced(const std::string& fileName, File& file);
    std::string open(const std::string& fileName, File& file);
    std::string rotate(const std::string& fileName, File& file);
    TextLogOptions options_;
    std::vector<std::pair<std::string, File>> files_;  // few: a list keeps it simple
};

// Debug tracing is disabled. Pass the message as a callable if building it
// costs anything: it is never called.
template <class Message>
inline void debugLog(const KoL::RefType&, Message&&) {}

// Parameters as logged: "Nothing", or "Just " and the pair list, with the
// values of secret fields masked (base/SecretMask.h).
std::string loggedParametersText(const KoL::OptFormParameters& parameters);
// The pair list "[("name","value"),...]" with secret values masked.
std::string loggedPairListText(const KoL::FormParameters& parameters);

// One "files-downloaded.txt" line: the URI text (or the quoted text), two
// blanks and the parameters.
void logFileRetrieval(const KoL::RefType& ref, const KoL::Uri& uri, const KoL::OptFormParameters& parameters);
void logFileRetrieval(const KoL::RefType& ref, const std::string& text, const KoL::OptFormParameters& parameters);

void logTimingLine(const KoL::RefType& ref, std::string line);
void logTimeUrl(const KoL::RefType& ref, const std::string& label, const KoL::Uri& uri);

// Milliseconds from the earlier to the later clock reading.
double millisecondsBetween(KoL::UtcTime earlier, KoL::UtcTime later);
// "%*.1f": one decimal, right-aligned in a field of the given width.
std::string formatMilliseconds(double milliseconds, int width);

void logHttpTiming(const KoL::RefType& ref, const std::string& label, KoL::UtcTime start, KoL::UtcTime end);

namespace detail {
std::string timingStartLine(KoL::UtcTime at, std::int64_t depth, const std::string& label);
std::string timingEndLine(KoL::UtcTime at, std::int64_t depth, const std::string& label, double milliseconds);
void queueLuaLogLine(const KoL::RefType& ref, const std::string& line);
}  // namespace detail

// Runs the action between a start and an end line of "timing-log.txt",
// nested by the context's timing depth. A failure is printed and raised
// again; the depth then stays raised until the page worker resets it. The
// depth never goes below 0.
template <class F>
decltype(auto) logTimeInterval(const KoL::RefType& ref, const std::string& label, F&& action) {
    const auto& depth = KoL::timingDepthOf(ref);
    auto t0 = std::chrono::system_clock::now();
    std::int64_t d = depth->read();
    logTimingLine(ref, detail::timingStartLine(t0, d, label));
    depth->update([](std::int64_t& v) { ++v; });
    auto finish = [&] {
        // The page worker resets the depth before each job while a step of
        // an earlier, failed job may still end here: never go below 0.
        depth->update([](std::int64_t& v) {
            if (v > 0) --v;
        });
        auto t1 = std::chrono::system_clock::now();
        logTimingLine(ref, detail::timingEndLine(t1, d, label, millisecondsBetween(t0, t1)));
    };
    try {
        if constexpr (std::is_void_v<decltype(action())>) {
            std::forward<F>(action)();
            finish();
        } else {
            auto result = std::forward<F>(action)();
            finish();
            return result;
        }
    } catch (const std::exception& e) {
        KoL::printLine("log:" + label + " exception: " + e.what());
        throw;
    }
}

// Runs and times the action and queues its "lua-log.txt" line; a failure of
// the action passes to the caller and writes no line.
template <class F>
decltype(auto) luaTimedLog(const KoL::RefType& ref, const std::string& label, F&& action) {
    auto t0 = std::chrono::system_clock::now();
    auto line = [&] {
        auto t1 = std::chrono::system_clock::now();
        return "[" + formatMilliseconds(millisecondsBetween(t0, t1), 8) + "ms] " + label;
    };
    if constexpr (std::is_void_v<decltype(action())>) {
        std::forward<F>(action)();
        detail::queueLuaLogLine(ref, line());
    } else {
        auto result = std::forward<F>(action)();
        detail::queueLuaLogLine(ref, line());
        return result;
    }
}

// Runs the action; a failure is printed as "log_http:<label> exception: ..."
// and raised again. The context and the number are not used.
template <class F>
decltype(auto) log_http(const KoL::RefType&, const std::string& label, F&& action) {
    try {
        return std::forward<F>(action)();
    } catch (const std::exception& e) {
        KoL::printLine("log_http:" + label + " exception: " + e.what());
        throw;
    }
}

template <class F>
decltype(auto) log_http(const KoL::RefType& ref, long long, const std::string& label, F&& action) {
    return log_http(ref, label, std::forward<F>(action));
}

}  // namespace wendgate
