#pragma once
// URLs as the script host writes them into "lua-log.txt". The game's form
// token must not end up in a log file: the value of every "pwd" parameter
// of the query is written as "***". The request itself is never changed.

#include <string>

#include "base/Uri.h"

namespace wendgate {

std::string luaLogUriText(const KoL::Uri& uri);

}  // namespace wendgate
