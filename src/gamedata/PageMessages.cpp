#include "gamedata/PageMessages.h"

#include <string_view>

#include "state/HtmlText.h"

namespace wendgate {
namespace {

constexpr std::string_view mainContentMarker = "<div style='overflow: auto'><center><table";
constexpr std::string_view pageEnd = "</body></html>";

std::string plainBox(const std::string& colour, const std::string& message) {
    return "<pre style=\"color: " + colour + "\">" + htmlEscape(message) + "</pre>";
}

}  // namespace

std::string addMessageToPage(const std::string& colour, const std::string& message, const std::string& page) {
    // The division of "^(.+)(marker)(.+)(</body></html>)(.*)$" that the
    // leftmost-longest rule picks, found directly: the page end is the last
    // one, the marker the last one with at least one character before it and
    // one between it and that page end. A regular expression with three
    // open groups would cost far more than linear time on a large page.
    std::size_t end = page.rfind(pageEnd);
    if (end != std::string::npos && end > mainContentMarker.size()) {
        std::size_t marker = page.rfind(mainContentMarker, end - mainContentMarker.size() - 1);
        if (marker != std::string::npos && marker >= 1) {
            return page.substr(0, marker) + "<center><table width=95%><tr><td>" + plainBox(colour, message) +
                   "</td></tr></table></center><br>" + page.substr(marker);
        }
    }
    return plainBox(colour, message) + page;
}

std::string addErrorToPage(const std::string& message, const std::string& page) {
    return addMessageToPage("red", message, page);
}

std::string addErrorToPage(const std::string& headline, const std::string& details, const std::string& page) {
    return addErrorToPage(headline + "\n\n" + details, page);
}

}  // namespace wendgate
