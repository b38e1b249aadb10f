#pragma once
// Console output: each line is written whole, so lines of different threads
// never mix, and with its secrets masked (base/SecretMask.h).

#include <string_view>

namespace KoL {

void printLine(std::string_view line);
// Writes the text as it is (no line feed added), in one piece.
void printText(std::string_view text);
// A line on standard error, for failures of background work.
void printErrorLine(std::string_view line);

}  // namespace KoL
