/*
 * Checks the JSON values and the API status reading built on them. Parsed objects keep their
 * member order and repeats, and numbers keep their written form, so dump() gives back nearly the
 * text that was parsed. The ApiInfo tests wrap status texts and read single fields, where a
 * missing or mistyped field raises an error at the read and not when the object is made.
 */
#include "base/Json.h"

#include <gtest/gtest.h>

#include "kol/Api.h"
#include "base/Exceptions.h"

namespace KoL {
namespace {

TEST(Json, KeepsMembersInDocumentOrderWithRepeats) {
    auto value = JsonValue::parse(R"({"b":1,"a":{"x":[true,null,"s"]},"b":2})");
    ASSERT_TRUE(value && value->isObject());
    ASSERT_EQ(value->members().size(), 3u);
    EXPECT_EQ(value->members()[0].first, "b");
    EXPECT_EQ(value->find("b")->asRoundedInteger(), 1) << "the first member of a name wins";
    EXPECT_EQ(value->dump(), R"({"b":1,"a":{"x":[true,null,"s"]},"b":2})");
    // Removes both members named b, not just the one that find() returns.
    value->eraseMembers("b");
    EXPECT_EQ(value->dump(), R"({"a":{"x":[true,null,"s"]}})");
}

TEST(Json, NumbersAndStringsKeepTheirExactForm) {
    auto value = JsonValue::parse(R"([1.50, -0, 18446744073709551615, 1e3, "caf\u00e9 \"q\"\n"])");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"([1.50,0,18446744073709551615,1e3,"café \"q\"\n"])");
    EXPECT_EQ(value->elements()[4].asString(), "caf\xc3\xa9 \"q\"\n");
    EXPECT_EQ(JsonValue::object({{"t", JsonValue::string(std::string("\x01", 1))}}).dump(), R"({"t":"\u0001"})");
}

TEST(Json, RoundsHalvesToEven) {
    const std::pair<std::string, std::int64_t> cases[] = {{"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"2.4", 2}, {"7", 7}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(JsonValue::parse(text)->asRoundedInteger(), expected) << text;
    // The value is far outside the range of a 64-bit integer, so there is no result instead of an
    // overflowed one.
    EXPECT_EQ(JsonValue::parse("1e300")->asRoundedInteger(), std::nullopt);
}

TEST(Json, RejectsWhatIsNotJson) {
    for (std::string bad : {"", "{", "{\"a\":1,}", "[1] x", "'a'", "\"\xff\""})
        EXPECT_FALSE(JsonValue::parse(bad)) << bad;
    // The brackets are balanced, so only a limit on nesting can turn this text down.
    std::string deep(2000, '[');
    EXPECT_FALSE(JsonValue::parse(deep + std::string(2000, ']')));
}

TEST(ApiInfo, EachFieldFailsOnlyWhenRead) {
    auto info = ApiInfo::fromStatus(ApiStatus(
        R"({"status":{"name":"Brannock","turnsplayed":"120","ascensions":null,"daysthisrun":2.5,"pwd":7},"inventory":{}})"));
    EXPECT_EQ(info.apiCharName(), "Brannock");
    EXPECT_EQ(info.apiTurnsPlayed(), 120);
    // The result is one above the stored count: null counts as 0 and gives 1, and the "3" further
    // down gives 4.
    EXPECT_EQ(info.apiAscension(), 1);
    EXPECT_EQ(info.apiDaysThisRun(), 2);
    // EXPECT_THROW cannot look at the message, which has to name the field that failed.
    try {
        info.apiPwd();
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.message(), "Error parsing API text pwd");
    }
    auto numbers = ApiInfo::fromStatus(ApiStatus(R"({"status":{"ascensions":"3","daysthisrun":3.5,"turnsplayed":true}})"));
    EXPECT_EQ(numbers.apiAscension(), 4);
    // Halves go to the even neighbour here as well: 3.5 gives 4, while 2.5 above gave 2.
    EXPECT_EQ(numbers.apiDaysThisRun(), 4);
    try {
        numbers.apiTurnsPlayed();
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_EQ(e.message(), "Error parsing API number turnsplayed");
    }
    EXPECT_THROW(numbers.apiCharName(), InternalError);
    EXPECT_THROW(ApiInfo::fromStatus(ApiStatus(R"({"status":{"turnsplayed":"12x"}})")).apiTurnsPlayed(), InternalError);

    auto empty = ApiInfo::fromStatus(ApiStatus("{}"));
    EXPECT_THROW(empty.apiCharName(), InternalError);
    EXPECT_THROW(empty.apiAscension(), InternalError);
}

TEST(ApiInfo, InventoryCountsFollowTheObjectOrder) {
    RefType ref;
    ref.processingStuff = ProcessingRefStuff{};
    std::string status = R"({"status":{},"inventory":{"25":"3","1234":2,"7":2.5}})";
    // The fetcher captures status by reference, so assigning a new text below changes what the
    // next call fetches.
    ref.processingStuff->apiStatusFetcher = [&](const RefType&) { return readyWaiter(ApiStatus(status)); };
    EXPECT_EQ(getInventoryCounts(ref), (std::vector<std::pair<std::int64_t, std::int64_t>>{{25, 3}, {1234, 2}, {7, 2}}));
    status = R"({"status":{},"inventory":{"x":1}})";
    // An item key that is not a number is a UserError, whereas a count of the wrong type is an
    // InternalError.
    EXPECT_THROW(getInventoryCounts(ref), UserError);
    status = R"({"status":{},"inventory":{"1":[1]}})";
    EXPECT_THROW(getInventoryCounts(ref), InternalError);
    status = R"([])";
    EXPECT_THROW(getCharStatusObj(ref), InternalError);
}

}  // namespace
}  // namespace KoL
