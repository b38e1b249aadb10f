#include "base/TextLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Notation.h"

namespace wendgate {

using KoL::FormParameters;
using KoL::OptFormParameters;
using KoL::RefType;

void queueLogAction(const RefType& ref, KoL::LogAction action) { KoL::textLogChannelOf(ref)->write(std::move(action)); }

void appendLineToFile(const std::string& fileName, const std::string& line) {
    std::FILE* file = std::fopen(fileName.c_str(), "ab");
    if (!file) throw KoL::UserError(fileName + ": openFile: " + std::strerror(errno));
    std::string whole = line + "\n";
    bool written = std::fwrite(whole.data(), 1, whole.size(), file) == whole.size();
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) throw KoL::UserError(fileName + ": write: " + std::strerror(error));
}

void appendTextLog(const RefType& ref, std::string fileName, std::string line) {
    queueLogAction(ref, [fileName = std::move(fileName), line = std::move(line)] { appendLineToFile(fileName, line); });
}

FormParameters withPasswordsBlanked(const FormParameters& parameters) {
    FormParameters shown = parameters;
    for (auto& [name, value] : shown)
        if (name.find("password") != std::string::npos) value.clear();
    return shown;
}

std::string loggedPairListText(const FormParameters& parameters) { return show(withPasswordsBlanked(parameters)); }

std::string loggedParametersText(const OptFormParameters& parameters) {
    return parameters ? "Just " + loggedPairListText(*parameters) : "Nothing";
}

void logFileRetrieval(const RefType& ref, const KoL::Uri& uri, const OptFormParameters& parameters) {
    appendTextLog(ref, "files-downloaded.txt", uri.toString() + "  " + loggedParametersText(parameters));
}

void logFileRetrieval(const RefType& ref, const std::string& text, const OptFormParameters& parameters) {
    appendTextLog(ref, "files-downloaded.txt", quoteText(text) + "  " + loggedParametersText(parameters));
}

void logTimingLine(const RefType& ref, std::string line) { appendTextLog(ref, "timing-log.txt", std::move(line)); }

void logTimeUrl(const RefType& ref, const std::string& label, const KoL::Uri& uri) {
    logTimingLine(ref, label + ": " + uri.toString());
}

double millisecondsBetween(KoL::UtcTime earlier, KoL::UtcTime later) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
    return static_cast<double>(nanoseconds) / 1e6;
}

std::string formatMilliseconds(double milliseconds, int width) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*.1f", width, milliseconds);
    return buffer;
}

void logHttpTiming(const RefType& ref, const std::string& label, KoL::UtcTime start, KoL::UtcTime end) {
    std::string line = "[" + formatMilliseconds(millisecondsBetween(start, end), 8) + "ms] " + label;
    ref.logStuff.httpLogChannel->write([line = std::move(line)] { appendLineToFile("http-log.txt", line); });
}

namespace detail {
namespace {

std::string bracket(KoL::UtcTime at, std::int64_t depth, char arrow) {
    std::string clock = showUtcTime(at);
    if (clock.size() < 35) clock.append(35 - clock.size(), ' ');
    std::string colons(depth > 0 ? static_cast<std::size_t>(depth) : 0, ':');
    return "  [" + clock + " " + colons + arrow + "] ";
}

}  // namespace

std::string timingStartLine(KoL::UtcTime at, std::int64_t depth, const std::string& label) {
    return bracket(at, depth, '>') + label;
}

std::string timingEndLine(KoL::UtcTime at, std::int64_t depth, const std::string& label, double milliseconds) {
    return bracket(at, depth, '<') + label + " (" + formatMilliseconds(milliseconds, 7) + "ms)";
}

void queueLuaLogLine(const RefType& ref, const std::string& line) {
    queueLogAction(ref, [line] {
        try {
            appendLineToFile("lua-log.txt", line);
        } catch (const std::exception& e) {
            KoL::printLine(std::string("lua_log_line error:") + e.what());
        }
    });
}

}  // namespace detail
}  // namespace wendgate
