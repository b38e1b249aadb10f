#pragma once
// State files: small name-to-value maps kept as files in the state
// directory, one line each: the map text form and a line feed. A file is
// replaced whole through a temporary file, so a reader sees the old or the
// new map, never a part.

#include <functional>
#include <string>

#include "base/UtilTypes.h"

namespace wendgate {

// The map of the state file (a plain name in the state directory). A missing
// file prints "State file <name> does not already exist." and reads as the
// empty map; a text that is not one map, optionally followed by exactly one
// line feed, fails with "Error parsing file: <name>".
KoL::StateMap readMapFromFile(const std::string& fileName);
void writeMapToFile(const std::string& fileName, const KoL::StateMap& map);

// Reads the file, lets `change` edit the map and writes it back. Changes of
// one file made this way never overlap, so none of them is lost.
void modifyMapFile(const std::string& fileName, const std::function<void(KoL::StateMap&)>& change);

}  // namespace wendgate
