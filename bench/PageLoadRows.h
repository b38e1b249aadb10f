#pragma once
// The page-load rows the program has written to an ascension log so far,
// read by a connection of its own while the program may still write.

#include <cstddef>
#include <string>

namespace wendgate::bench {

// The rows of the log file; 0 while it cannot be read.
std::size_t pageLoadRowsOf(const std::string& logFile);

}  // namespace wendgate::bench
