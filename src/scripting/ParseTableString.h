#pragma once
// parse_table_string, the host function that turns the text form of a list
// of (name, value) pairs (the "raw_input_params" of a script's table) into
// Lua source.

#include <string>

namespace wendgate {

// For a valid pair list (white space allowed before and between its
// tokens, nothing after it) the chunk "return { [1] = { key = ..., value =
// ... }, ... }" with one record per pair in list order, the texts written
// in Lua's own string syntax so that any byte reads back as itself. For any
// other text prints "parse_table_string error: " and the quoted text, and
// returns the empty text.
std::string parse_table_string(const std::string& text);

}  // namespace wendgate
