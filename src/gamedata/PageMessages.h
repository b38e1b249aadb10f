#pragma once
// Coloured message boxes put into game pages: the proxy shows a failure of
// page processing in place of, or on top of, a page.

#include <string>

namespace wendgate {

// The page with a box of the colour holding the message; a page of any shape
// gets a box, and it never fails. The message is escaped: the texts it
// carries (script errors, request parameters, game replies) must not act as
// markup on the pages Wendgate serves on the game's origin.
std::string addMessageToPage(const std::string& colour, const std::string& message, const std::string& page);
// addMessageToPage with "red".
std::string addErrorToPage(const std::string& message, const std::string& page);
// A red box that says what went wrong in one plain sentence first, then, after
// an empty line, the details.
std::string addErrorToPage(const std::string& headline, const std::string& details, const std::string& page);

}  // namespace wendgate
