/*
 * Checks where a message is put into a page and that its text is escaped on the way. A page of the
 * expected shape gets a centred box before one of its tables; any other page gets a plain box at
 * its very start, so the message is shown in either case. Errors take the same path with the
 * colour red.
 */
#include "gamedata/PageMessages.h"

#include <gtest/gtest.h>

namespace wendgate {
namespace {

const std::string marker = "<div style='overflow: auto'><center><table";
const std::string end = "</body></html>";

// The box for a recognised page; the tests add the <br> that separates it from the table.
std::string box(const std::string& colour, const std::string& message) {
    return "<center><table width=95%><tr><td><pre style=\"color: " + colour + "\">" + message +
           "</pre></td></tr></table></center>";
}

// The fallback box, which has no table around it and no <br> after it.
std::string plain(const std::string& colour, const std::string& message) {
    return "<pre style=\"color: " + colour + "\">" + message + "</pre>";
}

TEST(PageMessages, TheBoxGoesBeforeTheLastMarkerThatAPageEndFollows) {
    struct Case {
        const char* what;
        std::string page;
        std::string result;
    };
    // The ampersand makes every case show whether the message was escaped.
    const std::string m = "x & y";
    // A marker counts only with text before it and at least one character between it and a later
    // page end. With two markers the last that qualifies is taken: in "a second marker right
    // before the end" nothing separates the second from the end, so the first is used.
    const Case cases[] = {
        {"a game page", "<html>" + marker + "rows" + end + "\n",
         "<html>" + box("blue", m) + "<br>" + marker + "rows" + end + "\n"},
        {"two markers", "a" + marker + "1" + marker + "2" + end,
         "a" + marker + "1" + box("blue", m) + "<br>" + marker + "2" + end},
        {"a second marker right before the end", "a" + marker + "1" + marker + end,
         "a" + box("blue", m) + "<br>" + marker + "1" + marker + end},
        {"two page ends", "a" + marker + "1" + end + "2" + end,
         "a" + box("blue", m) + "<br>" + marker + "1" + end + "2" + end},
        {"line feeds and NUL", std::string("a\n\0", 3) + marker + "\n" + end,
         std::string("a\n\0", 3) + box("blue", m) + "<br>" + marker + "\n" + end},
        {"no page end", "a" + marker + "1", plain("blue", m) + "a" + marker + "1"},
        {"nothing before the marker", marker + "1" + end, plain("blue", m) + marker + "1" + end},
        {"nothing between marker and end", "a" + marker + end, plain("blue", m) + "a" + marker + end},
        {"no marker", "{ Wendgate page processing. }", plain("blue", m) + "{ Wendgate page processing. }"},
        {"an empty page", "", plain("blue", m)},
    };
    for (const Case& c : cases) {
        // The results above hold the raw message, which occurs once in each, so replacing the
        // first match is enough.
        std::string escaped = c.result;
        escaped.replace(escaped.find(m), m.size(), "x &amp; y");
        EXPECT_EQ(addMessageToPage("blue", m, c.page), escaped) << c.what;
    }
}

TEST(PageMessages, TheErrorBoxIsRedAndItsTextNeverActsAsMarkup) {
    EXPECT_EQ(addErrorToPage("process-page.lua exception: <boom>", "{ Wendgate page processing. }"),
              "<pre style=\"color: red\">process-page.lua exception: &lt;boom&gt;</pre>{ Wendgate page processing. }");
    // A message cannot close the box and start markup of its own.
    EXPECT_EQ(addErrorToPage("</pre><script>alert('x')</script>", "<p a=\"1\">"),
              "<pre style=\"color: red\">&lt;/pre&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</pre><p a=\"1\">");
    // With separate details, a blank line joins the two texts, and both are escaped.
    EXPECT_EQ(addErrorToPage("It went wrong.", "the \"details\"", "page"),
              "<pre style=\"color: red\">It went wrong.\n\nthe &quot;details&quot;</pre>page");
}

}  // namespace
}  // namespace wendgate
