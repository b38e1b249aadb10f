/*
 * Turns log calls into lines of text files, in two steps. The logging functions build a line and
 * queue it as an action on a log channel, so the caller does no file work itself. The queued
 * TextLogLine can then run by itself, opening and closing its file, or be handed to TextLogFiles,
 * which gathers lines per file and writes them on flush. Both ways mask secrets just before the
 * text is written or gathered, so callers may queue raw text. Gathered lines need a flush before
 * the TextLogFiles object goes away, because its destructor only closes descriptors.
 */
#include "base/TextLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "base/Notation.h"
#include "base/SecretMask.h"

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
    // Saved now because the fclose below may change errno.
    int error = errno;
    // Buffered bytes may reach the file only here, so a failed close counts as a failed write; an
    // earlier write error keeps its own message.
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) throw KoL::UserError(fileName + ": write: " + std::strerror(error));
}

void appendTextLog(const RefType& ref, std::string fileName, std::string line) {
    queueLogAction(ref, TextLogLine{std::move(fileName), std::move(line)});
}

namespace {

// Prints one message for each lost line, not one per batch, with the same two prefixes that single
// lines use.
void reportLostLines(const std::string& message, int lines, int luaLines) {
    for (int i = 0; i < lines; ++i)
        KoL::printLine("writelog error: " + KoL::failureText(std::make_exception_ptr(KoL::UserError(message))));
    for (int i = 0; i < luaLines; ++i) KoL::printLine("lua_log_line error:" + message);
}

}  // namespace

void TextLogLine::operator()() const {
    // Without luaLog the exception leaves this call and whoever runs the action has to report it.
    if (!luaLog) return appendLineToFile(fileName, KoL::maskSecrets(line));
    try {
        appendLineToFile(fileName, KoL::maskSecrets(line));
    } catch (const std::exception& e) {
        KoL::printLine(std::string("lua_log_line error:") + e.what());
    }
}

TextLogFiles::~TextLogFiles() {
    for (auto& [name, file] : files_)
        if (file.descriptor >= 0) ::close(file.descriptor);
}

// Masks each line by itself before joining, so a match cannot run over into a neighbouring line.
// Files are told apart by the exact name text.
void TextLogFiles::add(const TextLogLine& line) {
    auto found = std::find_if(files_.begin(), files_.end(), [&](const auto& entry) { return entry.first == line.fileName; });
    if (found == files_.end()) found = files_.insert(files_.end(), {line.fileName, File{}});
    File& file = found->second;
    file.pending += KoL::maskSecrets(line.line);
    file.pending += '\n';
    ++(line.luaLog ? file.pendingLuaLines : file.pendingLines);
}

void TextLogFiles::flush() {
    for (auto& [name, file] : files_)
        if (!file.pending.empty()) writeOut(name, file);
}

std::string earlierTextLogName(const std::string& fileName) {
    constexpr std::string_view extension = ".txt";
    // The strict comparison keeps a bare ".txt" out of this case: it becomes ".txt.old", not
    // ".old.txt".
    if (fileName.size() > extension.size() && fileName.ends_with(extension))
        return fileName.substr(0, fileName.size() - extension.size()) + ".old" + std::string(extension);
    return fileName + ".old";
}

// One stat of the name per file and batch (not per line): lines written
// after a player removed or moved the file would go into a file nobody sees.
void TextLogFiles::closeIfReplaced(const std::string& fileName, File& file) {
    if (file.descriptor < 0) return;
    struct stat current {};
    // An inode number is unique only within its device, so both must match.
    if (::stat(fileName.c_str(), &current) == 0 && current.st_dev == file.device && current.st_ino == file.inode) {
        // Read afresh because something else may have appended to or shortened the file since the
        // last batch.
        file.size = current.st_size;
        return;
    }
    ::close(file.descriptor);
    file.descriptor = -1;
}

// Returns an empty text on success and the failure message otherwise. If fstat fails the
// descriptor is still set; writeOut closes it.
std::string TextLogFiles::open(const std::string& fileName, File& file) {
    file.descriptor = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat opened {};
    if (file.descriptor < 0 || ::fstat(file.descriptor, &opened) != 0) return fileName + ": openFile: " + std::strerror(errno);
    file.device = opened.st_dev;
    file.inode = opened.st_ino;
    file.size = opened.st_size;
    return "";
}

// The full file becomes the earlier one, and the lines go to a new file.
// When it cannot be renamed the lines go on to the full file.
std::string TextLogFiles::rotate(const std::string& fileName, File& file) {
    std::string earlier = earlierTextLogName(fileName);
    // Renamed while still open: the descriptor follows the file, not the name, so after a failed
    // rename it can still take the lines.
    if (::rename(fileName.c_str(), earlier.c_str()) != 0) {
        if (!file.rotationFailureShown)
            KoL::printLine("writelog error: " + fileName + " cannot become " + earlier + ": " + std::strerror(errno));
        // Keeps the message from repeating with every batch until a rename succeeds.
        file.rotationFailureShown = true;
        return "";
    }
    file.rotationFailureShown = false;
    ::close(file.descriptor);
    return open(fileName, file);
}

void TextLogFiles::writeOut(const std::string& fileName, File& file) {
    closeIfReplaced(fileName, file);
    std::string failure;
    if (file.descriptor < 0) failure = open(fileName, file);
    auto pendingSize = static_cast<std::int64_t>(file.pending.size());
    // With the default limit of 16777216 bytes, a file of 16777000 and a batch of 300 make
    // 16777300, so the file is rotated first. An empty file is never rotated, even for a batch
    // above the limit, since that would replace the earlier file with an empty one.
    if (failure.empty() && file.size > 0 && file.size + pendingSize > options_.rotateAt)
        failure = rotate(fileName, file);
    std::string_view rest = file.pending;
    while (failure.empty() && !rest.empty()) {
        ssize_t written = ::write(file.descriptor, rest.data(), rest.size());
        // Interrupted before any byte was written, so the same rest is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            failure = fileName + ": write: " + std::strerror(errno);
        } else {
            // A write may take only part of the text; the loop goes on with what is left.
            rest.remove_prefix(static_cast<std::size_t>(written));
            file.size += written;
        }
    }
    if (!failure.empty()) {
        if (file.descriptor >= 0) ::close(file.descriptor);
        // Makes the next batch open the file again by name.
        file.descriptor = -1;
        reportLostLines(failure, file.pendingLines, file.pendingLuaLines);
    }
    // Cleared after a failure too: the lines were reported as lost and are not tried again.
    file.pending.clear();
    file.pendingLines = file.pendingLuaLines = 0;
}

std::string loggedPairListText(const FormParameters& parameters) { return show(KoL::withSecretsMasked(parameters)); }

// A list that is present but empty still gets "Just "; only an absent one gives "Nothing".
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

// Goes through whole nanoseconds to keep the fraction: 1500000 ns gives 1.5.
double millisecondsBetween(KoL::UtcTime earlier, KoL::UtcTime later) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
    return static_cast<double>(nanoseconds) / 1e6;
}

// The width is a minimum: 12.34 at width 8 gives four blanks and "12.3", while a longer number is
// not cut.
std::string formatMilliseconds(double milliseconds, int width) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*.1f", width, milliseconds);
    return buffer;
}

void logHttpTiming(const RefType& ref, const std::string& label, KoL::UtcTime start, KoL::UtcTime end) {
    std::string line = "[" + formatMilliseconds(millisecondsBetween(start, end), 8) + "ms] " + label;
    ref.logStuff.httpLogChannel->write(TextLogLine{"http-log.txt", std::move(line)});
}

namespace detail {
namespace {

std::string bracket(KoL::UtcTime at, std::int64_t depth, char arrow) {
    std::string clock = showUtcTime(at);
    // Pads shorter clock texts to 35 characters so that the colons start in the same column.
    if (clock.size() < 35) clock.append(35 - clock.size(), ' ');
    // Depth 2 gives "::" before the arrow. A negative depth counts as 0, as the cast would
    // otherwise make it a huge length.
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
    // The true sets luaLog, which selects the "lua_log_line error:" report.
    queueLogAction(ref, TextLogLine{"lua-log.txt", line, true});
}

}  // namespace detail
}  // namespace wendgate
