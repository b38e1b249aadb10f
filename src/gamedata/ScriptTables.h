#pragma once
// Finding a table declared in a user script's text without running it.

#include <string_view>
#include <vector>

namespace wendgate {

// The lines from the first that contains `start` up to, not including, the
// first from there on (that line itself included) that contains `end`.
// None when no line contains `start`.
std::vector<std::string_view> tableLines(const std::vector<std::string_view>& lines, std::string_view start,
                                         std::string_view end);

}  // namespace wendgate
