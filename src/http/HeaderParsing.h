#pragma once
// Pieces of message parsing that the request reader and the response
// reader share: header lines into fields, and chunk sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpTypes.h"

namespace KoL {

// Each line with its line end. A line starting with a blank or a tab
// continues the field before it (one blank takes the place of its first
// character); tabs and line ends become blanks; the name is the text before
// the first colon as written (a standard name, matched ignoring case, takes
// its standard spelling), the value the rest without blanks at both ends.
// A text without a colon, such as the empty line ending a head, is dropped.
HttpHeaders parseHeaderLines(std::vector<std::string>::const_iterator first,
                             std::vector<std::string>::const_iterator last);

// The words of a line, split at runs of white space (blanks, tabs, line
// ends).
std::vector<std::string> splitWords(const std::string& line);

// The size of a chunk: the hexadecimal number at the start of its size line
// (extensions after it ignored), 0 when the line does not start with a
// hexadecimal digit; nothing when it is larger than maxDeclaredLength.
std::optional<std::int64_t> chunkSizeOf(std::string_view line);

}  // namespace KoL
