#include "base/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace KoL {
namespace {
std::mutex consoleMutex;
}

void printText(std::string_view text) {
    std::lock_guard lock(consoleMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void printLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    printText(whole);
}

void printErrorLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::lock_guard lock(consoleMutex);
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

}  // namespace KoL
