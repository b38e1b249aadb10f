/*
 * Wraps POSIX descriptors for reading, writing and flushing, and turns a failed step into a
 * UserError. Each file object owns its descriptor and closes it when destroyed. For a new file to
 * last through a crash, the order is write, sync, close, and then syncDirectory once its name is
 * in place.
 */
#include "state/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Exceptions.h"

namespace wendgate {
namespace {

// The default argument is evaluated at each call, so errno is taken before the string work below
// can change it.
[[noreturn]] void fail(const std::string& path, const char* step, int error = errno) {
    throw KoL::UserError(path + ": " + step + ": " + std::strerror(error));
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(path_, "open");
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::read(char* buffer, std::size_t capacity) {
    while (true) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        // EINTR means that a signal came before any byte was read, so the read is simply repeated.
        if (errno != EINTR) fail(path_, "read");
    }
}

mode_t InputFile::permissions() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail(path_, "stat");
    // The mask drops the file type: 0100644 becomes 0644.
    return info.st_mode & 07777;
}

OutputFile OutputFile::truncating(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path, "open");
    return OutputFile(path, fd);
}

OutputFile OutputFile::unique(const std::string& pathTemplate) {
    // mkostemp writes the chosen name over the final X's, so it needs a writable copy ending in
    // NUL.
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(pathTemplate, "create");
    return OutputFile(std::string(name.data()), fd);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    // Without this, both destructors would close the same descriptor.
    other.fd_ = -1;
}

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path_, "write");
        }
        // The system may take less than it was offered: if 10000 of 16376 bytes went out, the next
        // round offers the other 6376.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::setPermissions(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) fail(path_, "chmod");
}

void OutputFile::sync() {
    if (::fsync(fd_) != 0) fail(path_, "fsync");
}

void OutputFile::close() {
    int fd = fd_;
    // Cleared first, so that the destructor does not close the descriptor again when the failure
    // below throws.
    fd_ = -1;
    if (::close(fd) != 0) fail(path_, "close");
}

namespace {

void syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) fail(path, "open");
    int synced = ::fsync(fd);
    // Saved here because the close that follows may overwrite errno.
    int error = errno;
    ::close(fd);
    if (synced != 0) fail(path, "fsync", error);
}

}  // namespace

void syncFile(const std::string& path) { syncPath(path, 0); }

void syncDirectory(const std::string& directory) { syncPath(directory, O_DIRECTORY); }

}  // namespace wendgate
