/*
 * Checks the text notation for strings, numbers, pairs, tuples, lists, maps, optionals and UTC
 * times in both directions. show, quoteText and showUtcTime write one fixed form; maybeRead takes
 * a wider one, with leading blanks, extra parentheses and more escape forms. It must use up the
 * text to its last byte, so even a trailing blank gives no value. The later tests hold the limits:
 * nesting depth, reading time, the clock's range and repeated map keys.
 */
#include "base/Notation.h"

#include <gtest/gtest.h>

#include <random>

namespace wendgate {
namespace {

using namespace std::chrono;

TEST(Notation, QuotesTextsByTheEscapeTable) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The \& mark ends an escape that the next character would otherwise extend. Byte 0x0e is \SO,
    // and a following H would turn it into \SOH, which is byte 0x01; byte 200 before a 5 would
    // read as the number 2005. A lower-case h or an x cannot extend the escape, so no mark is
    // written there. The C++ literals are split for a similar reason: "\xc85" would be one hex
    // escape.
    const Case cases[] = {
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"it's a blank", R"("it's a blank")"},
        {std::string("\x0eH", 2), R"("\SO\&H")"},
        {std::string("\x0e" "h", 2), R"("\SOh")"},
        {"\x01", R"("\SOH")"},
        {std::string(1, '\0'), R"("\NUL")"},
        {"\x1f\x1b", R"("\US\ESC")"},
        {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        {"\x7f", R"("\DEL")"},
        {"\xc8" "5", R"("\200\&5")"},
        {"\xe9", R"("\233")"},
        {"\xe9x", R"("\233x")"},
        {"line\nfeed", R"("line\nfeed")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteText(c.text), c.written) << c.written;
        EXPECT_EQ(maybeRead<std::string>(c.written), c.text) << c.written;
    }
}

TEST(Notation, WritesStructuredValuesWithoutBlanks) {
    EXPECT_EQ(show(std::vector<std::pair<std::string, std::string>>{{"id", "7"}}), R"([("id","7")])");
    EXPECT_EQ(show(std::pair<std::string, std::vector<std::int64_t>>{"x", {1, -2}}), R"(("x",[1,-2]))");
    EXPECT_EQ(show(std::vector<std::string>{}), "[]");
    EXPECT_EQ(show(std::vector<std::string>{""}), R"([""])");
    EXPECT_EQ(show(std::optional<std::string>("/fight.php")), R"(Just "/fight.php")");
    EXPECT_EQ(show(std::optional<std::string>()), "Nothing");
    EXPECT_EQ(show(std::tuple<std::string, int, std::string>{"a", 0, "b"}), R"(("a",0,"b"))");
    // The std::map sorts its keys, so a comes out first although b was given first.
    EXPECT_EQ(show(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}), R"(fromList [("a","1"),("b","2")])");
    EXPECT_EQ(show(std::map<std::string, std::string>{}), "fromList []");
}

TEST(Notation, WritesUtcTimesWithTheFractionOnlyWhenThereIsOne) {
    UtcTime noon = sys_days(year(2012) / 5 / 1) + hours(12);
    // Trailing zeros of the fraction are dropped: 250 milliseconds are written as .25, and one
    // microsecond needs all six digits.
    EXPECT_EQ(showUtcTime(noon + seconds(5) + milliseconds(250)), "2012-05-01 12:00:05.25 UTC");
    EXPECT_EQ(showUtcTime(noon + minutes(1)), "2012-05-01 12:01:00 UTC");
    EXPECT_EQ(showUtcTime(noon + microseconds(1)), "2012-05-01 12:00:00.000001 UTC");
    for (UtcTime t : std::vector<UtcTime>{noon, noon + microseconds(123456), noon + seconds(59) + microseconds(500000)})
        EXPECT_EQ(maybeRead<UtcTime>(showUtcTime(t)), t);
}

TEST(Notation, RandomByteStringsRoundTrip) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(20121221);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 40, '\0');
        for (auto& b : bytes) {
            // Favour the characters that interact with escapes.
            static const char tricky[] = {'H', '5', '0', '\\', '"', '&', '\x0e', '\x01', 'O'};
            // About a third of the bytes come from the tricky set, since uniformly random bytes
            // would seldom put an H after 0x0e or a digit after a numeric escape.
            b = random() % 3 == 0 ? tricky[random() % sizeof tricky] : static_cast<char>(random() % 256);
        }
        std::string written = quoteText(bytes);
        // Control characters and bytes above 126 must come out as escapes, so the written text is
        // printable ASCII throughout.
        for (char c : written) ASSERT_TRUE(c >= 32 && c <= 126) << written;
        ASSERT_EQ(maybeRead<std::string>(written), bytes) << written;
        std::vector<std::pair<std::string, std::string>> list{{bytes, "v"}, {"k", bytes}};
        ASSERT_EQ((maybeRead<decltype(list)>(show(list))), list);
    }
}

TEST(Notation, ReaderAcceptsWhitespaceParenthesesAndEveryEscapeForm) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The same blanks inside the list are accepted; only the one after the closing bracket makes
    // this fail.
    EXPECT_EQ(maybeRead<Pairs>(R"( [ ("a" , "b") ,("c","d")] )" + std::string("")).has_value(), false)
        << "trailing blank must not read";
    EXPECT_EQ(maybeRead<Pairs>(R"(   [("a", "b"), ("c","d")])"), (Pairs{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(maybeRead<std::string>(R"((("x")))"), "x");
    EXPECT_EQ(maybeRead<std::int64_t>("(42)"), 42);
    EXPECT_EQ(maybeRead<std::int64_t>("-7"), -7);
    EXPECT_EQ(maybeRead<std::int64_t>("007"), 7);
    struct Case {
        std::string written;
        std::string text;
    };
    // Decimal \65, octal \o101 and hex \x41 all name the letter A, and \^A and \^@ are the control
    // characters 1 and 0. A backslash, blanks and another backslash form a gap that adds nothing.
    // The number 1114111 is the highest Unicode code point and is stored as its four UTF-8 bytes,
    // while \233 in the first test stands for the single byte 0xe9.
    const Case escapes[] = {
        {R"("\'")", "'"},          {R"("\65\&6")", "A6"},     {R"("\o101")", "A"},    {R"("\x41")", "A"},
        {R"("\^A\^@")", std::string("\x01\0", 2)},            {R"("\SP")", " "},      {R"("\SOH")", "\x01"},
        {R"("a\   \b")", "ab"},    {"\"raw\nfeed\xe9\"", "raw\nfeed\xe9"},            {R"("\DEL")", "\x7f"},
        {R"("\1114111")", "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : escapes) EXPECT_EQ(maybeRead<std::string>(c.written), c.text) << c.written;
}

TEST(Notation, ReaderRejectsAnythingButExactlyOneValue) {
    // The last text is beyond the 64-bit range and must fail instead of wrapping round to some
    // other number.
    for (std::string bad : {"42 ", "42x", "", " ", "4 2", "--1", "99999999999999999999"})
        EXPECT_FALSE(maybeRead<std::int64_t>(bad).has_value()) << bad;
    EXPECT_EQ(maybeRead<std::int64_t>(" 42"), 42);
    for (std::string bad : {R"("unterminated)", R"("\q")", R"("\1114112")", R"("a"")", R"("x" )", "\"x\"\n",
                            R"("\^a")", R"("\ x")"})
        EXPECT_FALSE(maybeRead<std::string>(bad).has_value()) << bad;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    for (std::string bad : {R"([("a","b"),])", R"([,("a","b")])", R"([("a","b"))", R"(("a","b"))"})
        EXPECT_FALSE(maybeRead<Pairs>(bad).has_value()) << bad;
    using Stamp = std::pair<std::string, UtcTime>;
    std::string stamp = R"(("3.0-beta-5",2012-05-01 12:00:05.25 UTC))";
    EXPECT_TRUE(maybeRead<Stamp>("   " + stamp).has_value());
    EXPECT_FALSE(maybeRead<Stamp>(stamp + "\n").has_value());
    // A month or day that matches the digit pattern must still exist in the calendar; 30 February
    // is not carried over into March.
    EXPECT_FALSE(maybeRead<UtcTime>("2012-13-01 12:00:00 UTC").has_value());
    EXPECT_FALSE(maybeRead<UtcTime>("2012-02-30 12:00:00 UTC").has_value());
}

TEST(Notation, ParenthesesAroundPairsAndTheirElementsReadAsTheOnlyWayTheyCan) {
    using Pair = std::pair<std::int64_t, std::int64_t>;
    using Nested = std::pair<Pair, std::int64_t>;
    using Triple = std::tuple<std::string, int, std::string>;
    EXPECT_EQ(maybeRead<Pair>("((1,2))"), Pair(1, 2));
    EXPECT_EQ(maybeRead<Pair>("( (( 1 ) ,(2)) )"), Pair(1, 2));
    EXPECT_EQ(maybeRead<Nested>("((1,2),3)"), Nested({1, 2}, 3));
    // An opening parenthesis may start a pair or merely surround a value, and only what follows
    // decides. Here the four open the outer pair, a group around the inner pair, the inner pair
    // itself and a group around the 1.
    EXPECT_EQ(maybeRead<Nested>("((((1),2)),3)"), Nested({1, 2}, 3));
    EXPECT_EQ(maybeRead<Nested>("((((1,2)),(3)))"), Nested({1, 2}, 3));
    EXPECT_EQ(maybeRead<Triple>(R"(((("a"),0,"b")))"), Triple("a", 0, "b"));
    EXPECT_EQ(maybeRead<std::vector<Pair>>("[((1,2)),(3,(4))]"), (std::vector<Pair>{{1, 2}, {3, 4}}));
    // The outer optional is the reader's own success flag, and the inner one is the value that was
    // read.
    EXPECT_EQ(maybeRead<std::optional<Pair>>("(Just ((1,2)))"), std::optional<std::optional<Pair>>(Pair(1, 2)));
    for (std::string bad : {"((1,2)", "(1,2))", "((1),2))", "(1)", "1,2", "((1,2),3)", "(((1,2))"})
        EXPECT_FALSE(maybeRead<Pair>(bad).has_value()) << bad;
    EXPECT_FALSE(maybeRead<Nested>("((1,2,3)").has_value());
}

// Headers, cache files and script values reach the reader: deep or hostile
// nesting must be a parse error, found in time linear in the text.
TEST(Notation, NestingIsBoundedAndReadingStaysLinear) {
    // Wraps the core in depth balanced parentheses, so a text built here can fail only through its
    // depth.
    auto around = [](std::size_t depth, const std::string& core) {
        return std::string(depth, '(') + core + std::string(depth, ')');
    };
    EXPECT_EQ(maybeRead<std::int64_t>(around(maxNotationDepth, "42")), 42);
    EXPECT_FALSE(maybeRead<std::int64_t>(around(maxNotationDepth + 1, "42")).has_value());
    EXPECT_FALSE(maybeRead<std::int64_t>(std::string(1000000, '(')).has_value());
    EXPECT_FALSE(maybeRead<std::int64_t>(around(1000000, "42")).has_value());
    // A list's bracket counts too.
    using Numbers = std::vector<std::int64_t>;
    // The bracket uses up one level, which leaves maxNotationDepth - 1 for the parentheses around
    // the number.
    EXPECT_EQ(maybeRead<Numbers>("[" + around(maxNotationDepth - 1, "1") + "]"), Numbers{1});
    EXPECT_FALSE(maybeRead<Numbers>("[" + around(maxNotationDepth, "1") + "]").has_value());

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Deep = std::pair<std::pair<std::pair<std::int64_t, std::int64_t>, std::int64_t>, std::int64_t>;
    // Trying both meanings of each parenthesis in turn could double the work per level, which
    // would never finish even at length 80. The lengths up to a million would also overflow the
    // stack of a reader that recursed without a bound.
    for (std::size_t length : {80, 8000, 80000, 1000000}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(maybeRead<Pairs>("[" + std::string(length, '(')).has_value());
        EXPECT_FALSE(maybeRead<Pairs>("[" + std::string(length, '(') + "\"a\"").has_value());
        EXPECT_FALSE(maybeRead<Deep>(std::string(length, '(') + "1").has_value());
        EXPECT_FALSE((maybeRead<std::map<std::string, std::string>>("fromList [" + std::string(length, '('))
                          .has_value()));
    }
    // Many values side by side are not nesting.
    std::string wide = "[";
    // Depth has to fall again when a parenthesis closes. A count that only rose would grow with
    // the 5000 entries instead of staying at the few levels one entry needs.
    for (int i = 0; i < 5000; ++i) wide += std::string(i ? "," : "") + "((\"k\",\"v\"))";
    EXPECT_EQ(maybeRead<Pairs>(wide + "]")->size(), 5000u);
}

TEST(Notation, TimesOutsideTheClocksRangeAreParseErrors) {
    // A year that overflowed the clock's counter would wrap to a believable but wrong time, so it
    // has to be refused.
    for (std::string bad : {"99999-12-31 23:59:60.999999 UTC", "32768-01-01 00:00:00 UTC", "10000-01-01 00:00:00 UTC",
                            "999999999-01-01 00:00:00 UTC"})
        EXPECT_FALSE(maybeRead<UtcTime>(bad).has_value()) << bad;
    // The ends of the range still read back, to the microsecond.
    for (UtcTime end : {UtcTime::max(), UtcTime::min()})
        EXPECT_EQ(maybeRead<UtcTime>(show(end)), UtcTime(duration_cast<microseconds>(end.time_since_epoch())))
            << show(end);
    // Second 60 is accepted as a leap second and carried over: 23:59:60.5 on 30 June becomes half
    // a second past midnight on 1 July.
    EXPECT_EQ(show(*maybeRead<UtcTime>("2012-06-30 23:59:60.5 UTC")), "2012-07-01 00:00:00.5 UTC");
}

TEST(Notation, MapsReadTheirTextFormAndKeepTheLastValueOfARepeatedName) {
    using Map = std::map<std::string, std::string>;
    // For the repeated b the later value 3 replaces 2, unlike the JSON find(), where the first
    // member wins.
    EXPECT_EQ(maybeRead<Map>(R"(fromList [("b","2"),("a","1"),("b","3")])"), (Map{{"a", "1"}, {"b", "3"}}));
    EXPECT_EQ(maybeRead<Map>(R"(fromList[])"), Map{});
    EXPECT_EQ(maybeRead<Map>(" ( fromList ( [ ( (\"a\") , \"1\" ) ] ) )"), (Map{{"a", "1"}}));
    // The keyword is case-sensitive, and the next check shows that a bare list is not taken for a
    // map.
    EXPECT_FALSE(maybeRead<Map>(R"(fromlist [])").has_value());
    EXPECT_FALSE(maybeRead<Map>(R"([("a","1")])").has_value());
    Map map{{"x\"y", "\xe9" "1"}, {"", "\n"}};
    EXPECT_EQ(maybeRead<Map>(show(map)), map);
    using Optional = std::optional<std::vector<std::pair<std::string, std::string>>>;
    EXPECT_EQ(maybeRead<Optional>(R"(Just [("a","b")])"), std::optional<Optional>(Optional{{{"a", "b"}}}));
    // Nothing is a successful read of an empty optional, which differs from the failed read of a
    // lone Just below.
    EXPECT_EQ(maybeRead<Optional>("Nothing"), std::optional<Optional>(Optional{}));
    EXPECT_FALSE(maybeRead<Optional>("Just").has_value());
}

}  // namespace
}  // namespace wendgate
