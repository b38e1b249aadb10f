#pragma once
// Reading a whole file as bytes.

#include <optional>
#include <string>

namespace wendgate {

// The file's bytes; nothing when it does not exist. Any other failure to
// open or read it is a UserError naming the path.
std::optional<std::string> readFileIfExists(const std::string& path);
// The same, with a missing file failing like the other errors.
std::string readWholeFile(const std::string& path);

}  // namespace wendgate
