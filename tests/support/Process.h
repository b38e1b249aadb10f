#pragma once
// Running reference tools (sqlite3, lua5.1, curl, ...) from tests.

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the program with the arguments (no shell involved) and the given
// standard input; waits for it to end.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = "");

// Captures what the code under test prints on standard output.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Stops capturing (once) and returns everything printed.
    std::string finish();
    // While capturing: waits, with a generous limit, until what was printed
    // (by any thread) holds the text.
    bool waitFor(std::string_view text) const;

private:
    int savedFd_ = -1;
    std::string path_;
    bool finished_ = false;
    std::string captured_;
};

}  // namespace testsupport
