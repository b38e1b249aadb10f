#pragma once
// Coloured message boxes put into game pages: the proxy shows a failure of
// page processing in place of, or on top of, a page.

#include <string>

namespace wendgate {

// The page with a box of the colour holding the message (inserted as it is,
// unescaped); a page of any shape gets a box, and it never fails.
std::string addMessageToPage(const std::string& colour, const std::string& message, const std::string& page);
// addMessageToPage with "red".
std::string addErrorToPage(const std::string& message, const std::string& page);

}  // namespace wendgate
