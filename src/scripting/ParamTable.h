#pragma once
// The parameter tables scripts hand to submit_page, async_submit_page and
// make_href: an array of tables, each with the string fields "key" and
// "value", read into ordered (name, value) pairs.

#include <optional>
#include <string>

#include "base/UtilTypes.h"
#include "lua/LuaTypes.h"

namespace wendgate {

// Reads t[1], t[2], ... of the table at the absolute index up to the first
// nil, without running metamethods, so a script's table can neither raise
// nor run code inside the host function. Names and values are the exact
// bytes; further string fields of an element are ignored. Fails with a
// UserError, each message followed by what to write instead: "Wrong types
// for params table" for an element that is not a table, "Table keys/values
// are not strings: (T1,T2)" for a field that is not string to string, "key
// or value missing from param table", and "Params table is not a list of
// {key = ..., value = ...} tables" for an entry the array does not hold (a
// map's field, an element after a nil), which would be lost unseen. Leaves
// the nil that ended the array on the top of the stack.
KoL::FormParameters readParamTable(lua::LuaStateHandle state, int tableIndex);

// The parameters as a script writes their table, for messages that say what
// to pass: {{key = "a", value = "1"}, ...}, names and values quoted.
std::string paramTableText(const KoL::FormParameters& parameters);

// The optional parameter table at the argument index: none when the
// argument is absent or nil, the table read as above, or a UserError with
// the message for any other value.
std::optional<KoL::FormParameters> readOptionalParamTable(lua::LuaStateHandle state, int index,
                                                          const std::string& notATableMessage);

}  // namespace wendgate
