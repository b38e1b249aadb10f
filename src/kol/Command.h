#pragma once

#include <string_view>

#include "base/Uri.h"

namespace KoL {

// A URL text (absolute, or a reference such as "/charpane.php") as a URI,
// components kept as written. Fails with an InternalError when it does not
// parse.
Uri mkUri(std::string_view text);

}  // namespace KoL
