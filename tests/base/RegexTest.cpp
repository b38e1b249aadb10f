/*
 * Checks matchGroups, which lists the group texts of each successive match and leaves out the
 * match as a whole. Patterns are POSIX extended expressions without the GNU additions, and the
 * longest overall match wins. The subject counts as one string, so newlines and NUL bytes are
 * ordinary characters and the anchors hold only at its two ends.
 */
#include "base/Regex.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/Exceptions.h"

namespace KoL {
namespace {

using Matches = std::vector<std::vector<std::string>>;

TEST(MatchGroups, GivesTheGroupsOfEveryMatch) {
    // A group that took no part in the match gives an empty string, so the group count stays the
    // same for each match.
    EXPECT_EQ(matchGroups("a(b)?", "ac"), (Matches{{""}}));
    EXPECT_EQ(matchGroups("x([0-9]+)", "x1 x22 y3 x333"), (Matches{{"1"}, {"22"}, {"333"}}));
    // Without groups each match is an empty list, and the number of lists still tells how often
    // the pattern matched.
    EXPECT_EQ(matchGroups("[0-9]", "a1b2"), (Matches{{}, {}}));
    EXPECT_EQ(matchGroups("zz", "abc"), Matches{});
    // POSIX leftmost-longest: the longer alternative wins.
    EXPECT_EQ(matchGroups("(a|ab)(c|bcd)", "abcd"), (Matches{{"a", "bcd"}}));
    // A "{" that starts no interval is an ordinary character.
    EXPECT_EQ(matchGroups("{(\"[a-z]+\")", R"({"key":1})"), (Matches{{"\"key\""}}));
    EXPECT_EQ(matchGroups("a{2}", "aaaa"), (Matches{{}, {}}));
}

TEST(MatchGroups, DotAndAnchorsSpanLinesOfTheWholeSubject) {
    EXPECT_EQ(matchGroups("^(.+)$", "one\ntwo"), (Matches{{"one\ntwo"}}));
    EXPECT_EQ(matchGroups("^b", "a\nb"), Matches{});
    EXPECT_EQ(matchGroups("a$", "a\nb"), Matches{});
    // The explicit length carries the NUL byte into the subject, where a plain literal would stop
    // short of it.
    EXPECT_EQ(matchGroups("([^x]+)", std::string("a\n\0b", 4)), (Matches{{std::string("a\n\0b", 4)}}));
    EXPECT_EQ(matchGroups("a(.)b", std::string("a\0b", 3)), (Matches{{std::string(1, '\0')}}));
}

TEST(MatchGroups, HandlesPageSizedTextsFromManyThreads) {
    std::string page = "<html><body>";
    for (int i = 0; i < 20000; ++i) page += "<p>row " + std::to_string(i) + "</p>\n";
    page += "<div style='overflow: auto'><center><table>x</table></center></div></body></html>";
    // The first group has to run across some 20000 lines, so this pattern matches only if a dot
    // accepts newlines.
    const std::string pattern = "^(.+)(<div style='overflow: auto'><center><table)(.+)(</body></html>)(.*)$";
    std::vector<std::thread> threads;
    std::vector<Matches> results(4);
    // Each thread writes to its own element of results, which is sized beforehand, so no lock is
    // needed.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { results[t] = matchGroups(pattern, page); });
    for (auto& t : threads) t.join();
    for (const auto& matches : results) {
        ASSERT_EQ(matches.size(), 1u);
        ASSERT_EQ(matches[0].size(), 5u);
        EXPECT_EQ(matches[0][0].substr(0, 12), "<html><body>");
        EXPECT_EQ(matches[0][3], "</body></html>");
        // The page ends right after the closing tags, so the last group matches nothing but is
        // still present.
        EXPECT_EQ(matches[0][4], "");
    }
}

TEST(MatchGroups, NoSyntaxBeyondPosix) {
    // GNU operators and back-references are off: a backslash before a letter
    // or a digit stands for that character; before an operator it still
    // makes the operator a plain character.
    struct Case {
        std::string pattern, subject;
        Matches expected;
    };
    // In the back-reference case, \1 means the character 1: the match is a1c with groups a and c,
    // where a real back-reference would have matched aab. In the last case, \? stays a literal
    // question mark, so the address without one is passed over.
    const Case cases[] = {
        {"(a\\wb)", "a_b awb", {{"awb"}}},
        {"(\\s+)", "a \t b ss", {{"ss"}}},
        {"(\\S)", "S x", {{"S"}}},
        {"(\\bx)", "x bx", {{"bx"}}},
        {"(\\<a\\>)", "a <a>", {{"<a>"}}},
        {"(\\`a)", "a `a", {{"`a"}}},
        {"(a)\\1(.)", "aab a1c", {{"a", "c"}}},
        {"([0-9]+):\\[([0-9]+)", "12:[3,4]", {{"12", "3"}}},
        {"(}\\);)", "x});", {{"});"}}},
        {"showplayer.php\\?who=([0-9]+)", "showplayer.php?who=7 showplayer.phpwho=8", {{"7"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(matchGroups(c.pattern, c.subject), c.expected) << c.pattern;
}

TEST(MatchGroups, AnInvalidPatternFails) { EXPECT_THROW(matchGroups("(unclosed", "x"), InternalError); }

}  // namespace
}  // namespace KoL
