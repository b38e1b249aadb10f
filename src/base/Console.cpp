/*
 * Passes the text of all three print functions through one masking, locking and flushing write.
 */
#include "base/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/SecretMask.h"

namespace KoL {
namespace {

std::mutex consoleMutex;

void write(std::FILE* stream, std::string_view text, bool lineFeed) {
    // Done before locking, so other threads wait only for the output itself.
    std::string whole = maskSecrets(text);
    if (lineFeed) whole += '\n';
    // One lock serves both streams.
    std::lock_guard lock(consoleMutex);
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void printText(std::string_view text) { write(stdout, text, false); }

void printLine(std::string_view line) { write(stdout, line, true); }

void printErrorLine(std::string_view line) { write(stderr, line, true); }

}  // namespace KoL
