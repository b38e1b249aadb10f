#pragma once
// Byte-level file work for the log copies and the compression; failures are
// user errors naming the file, the step and the system's reason.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace wendgate {

class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `capacity` bytes; 0 only at the end of the file.
    std::size_t read(char* buffer, std::size_t capacity);
    // The permission bits of the open file.
    mode_t permissions() const;

private:
    std::string path_;
    int fd_ = -1;
};

class OutputFile {
public:
    // Creates the file, or empties the one there.
    static OutputFile truncating(const std::string& path);
    // A new owner-only file whose name is the template with its final
    // "XXXXXX" made unique.
    static OutputFile unique(const std::string& pathTemplate);
    ~OutputFile();  // closes without reporting; call close() to report
    OutputFile(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;

    const std::string& path() const { return path_; }
    void write(std::string_view bytes);
    void setPermissions(mode_t mode);
    // Flushes the contents to the disk.
    void sync();
    void close();

private:
    OutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// Flushes the file's contents to the disk.
void syncFile(const std::string& path);
// Flushes the directory's entries (a rename or a new name) to the disk.
void syncDirectory(const std::string& directory);

}  // namespace wendgate
