// Scripts reading the reference data of "cache/data/" as Lua tables, through
// the real runners: items by id and name with the session's item cache, the
// fax-bot list, pulverize groups, choice spoilers and semirares.

#include "scripting/ReferenceData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Notation.h"
#include "gamedata/CacheFiles.h"
#include "gamedata/ItemLookups.h"
#include "kol/Command.h"
#include "scripting/ScriptRunners.h"
#include "scripting/ScriptTestHelpers.h"
#include "support/Process.h"
#include "support/ScriptSession.h"

namespace wendgate {
namespace {

using testing::successOf;
using testsupport::ScriptSession;
using testsupport::StdoutCapture;

// Every script runs the Lua chunk it is given as page text and returns its
// results described: tables with their keys sorted, numeric keys as "#k",
// strings as they are and other values with their type, so a number where a
// string is due shows. A failing chunk returns "error: <message>".
const char* evalScript = R"lua(
local function describe(v)
  if type(v) == "string" then return v end
  if type(v) ~= "table" then return type(v) .. ":" .. tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) == type(b) then return a < b end
    return type(a) < type(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    parts[#parts + 1] = (type(k) == "number" and "#" .. k or k) .. "=" .. describe(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end
return function(t)
  local results = {pcall(assert(loadstring(t.text)))}
  if not results[1] then return "error: " .. tostring(results[2]) end
  local parts = {}
  for i = 2, table.maxn(results) do parts[#parts + 1] = describe(results[i]) end
  return (table.maxn(results) - 1) .. ": " .. table.concat(parts, " | ")
end
)lua";

// The same evaluator is written under each of these names, and the name a test passes to eval
// decides which runner executes its chunk. A name added here also needs a branch in eval, or it
// runs as a chat script.
const std::vector<std::string> scriptFiles = {"process-page.lua", "printer.lua", "automate.lua", "chat.lua"};

// The chunk under test travels as page text: eval hands it to a runner, the evaluator script
// compiles it, and its described results come back as one string. The tests differ mainly in the
// cache file they write beforehand and in the runner they pick.
class ReferenceData : public ::testing::Test {
protected:
    ScriptSession s;
    CacheDirectory cache;

    // The scripts must be in place before a test body runs, as eval only names a script through
    // the runner it picks and never writes one.
    ReferenceData() {
        for (const auto& file : scriptFiles) s.writeScript(file, evalScript);
        ensureCacheDirectory(cache);
    }

    // Runs the chunk in the script of the file through its runner.
    std::string eval(const std::string& chunk, const std::string& file = "process-page.lua") {
        const KoL::Uri uri = KoL::mkUri("/main.php");
        ScriptOutcome<std::string> outcome;
        // Names are compared one by one and the chat runner takes whatever is left, so a misspelt
        // file name would run there without complaint.
        if (file == "process-page.lua") outcome = runProcessPageScript(s.ref, uri, uri, chunk, {});
        else if (file == "printer.lua") outcome = runPrinterScript(s.ref, uri, uri, chunk, {});
        else if (file == "automate.lua") outcome = runAutomateScript(s.ref, uri, uri, chunk, {});
        else outcome = runChatScript(s.ref, uri, uri, chunk, {});
        // A Lua error inside the chunk still counts as success here, because the evaluator catches
        // it with pcall and returns it as "error: ..." text. Tests of failing calls therefore look
        // at the string and not at the outcome.
        return successOf(outcome);
    }

    void write(std::string_view file, const std::string& text) { writeCacheFile(cache, file, text); }
    // An absent file is no error for std::filesystem::remove, which just returns false, so a test
    // may call this before it has written anything.
    void removeFile(std::string_view file) { std::filesystem::remove(cache.file(file)); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A record is a list of pairs and can repeat a key. The entries are picked for the lookups: two
// share a name but not an id, one has the id 0 that a text without a number falls back to, and one
// carries two ids, -5 and then 6, to tell the pair used for the search from the one shown in the
// table.
const std::vector<Record> items = {
    {{"id", "2"}, {"name", "seal tooth"}, {"fullness", "1"}},
    {{"id", "0"}, {"name", "nothing"}},
    {{"id", "-5"}, {"name", "Minus"}, {"id", "6"}},
    {{"id", "3"}, {"name", "seal tooth"}, {"type", "combat"}},
};

// Lookup by name returns the later of two items of the same name, id 3 and not id 2, and compares
// the text exactly: neither a capital letter nor a trailing space is forgiven.
TEST_F(ReferenceData, ItemsAreFoundByIdAndByExactName) {
    write(itemsFile, show(items));
    // The number before the colon counts the results. The evaluator takes it from table.maxn,
    // which skips a nil at the end, so "0: " means either no result at all or a single nil; these
    // cases do not tell the two apart.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"return get_item_data_by_id(2)", "1: {fullness=1,id=2,name=seal tooth}"},
        {"return get_item_data_by_id('2')", "1: {fullness=1,id=2,name=seal tooth}"},
        {"return get_item_data_by_id(2.0)", "1: {fullness=1,id=2,name=seal tooth}"},
        {"return get_item_data_by_id('no number')", "1: {id=0,name=nothing}"},
        {"return get_item_data_by_id(-5)", "1: {id=6,name=Minus}"},  // the later pair of a key is the field
        {"return get_item_data_by_id(6)", "0: "},                   // but the first "id" is the one looked up
        {"return get_item_data_by_id(999)", "0: "},
        {"return get_item_data_by_name('seal tooth')", "1: {id=3,name=seal tooth,type=combat}"},
        {"return get_item_data_by_name('Seal tooth')", "0: "},
        {"return get_item_data_by_name('seal tooth ')", "0: "},
        {"return get_item_data_by_name(0)", "0: "},  // a number is looked up as its text
        {"return get_item_data_by_name('unknown')", "0: "},
    };
    for (const auto& [chunk, expected] : cases) EXPECT_EQ(eval(chunk), expected) << chunk;
    // Every level has them, the chat script's fresh state included.
    for (const auto& file : scriptFiles)
        EXPECT_EQ(eval("return get_item_data_by_id(-5).name", file), "1: Minus") << file;
}

TEST_F(ReferenceData, AnItemCallWithoutAUsableArgumentYieldsNothingAndReadsNoFile) {
    // With the file gone, reading it would turn the result into "error: ...". Getting "0: " thus
    // shows that the argument is judged before any file is opened, and the call with the usable id
    // 1 further down is the counter-check.
    removeFile(itemsFile);
    for (const char* chunk : {"return get_item_data_by_id()", "return get_item_data_by_id(nil)",
                              "return get_item_data_by_id({})", "return get_item_data_by_id(true)",
                              "return get_item_data_by_name()", "return get_item_data_by_name(print)"})
        EXPECT_EQ(eval(chunk), "0: ") << chunk;
    StdoutCapture out;
    EXPECT_TRUE(contains(eval("return get_item_data_by_id(1)"), "error: ")) << "the file is read for an id";
    // The failure is reported twice: as a Lua error that the chunk can catch, and as a line on
    // standard output that names the function.
    EXPECT_TRUE(contains(out.finish(), "lua error in get_item_data_by_id: "));
}

TEST_F(ReferenceData, ASessionKeepsTheItemsItReadAndANewSessionReadsTheFileAgain) {
    write(itemsFile, show(items));
    EXPECT_EQ(eval("return get_item_data_by_id(0).name"), "1: nothing");
    // The new file has no "seal tooth" at all, so the later lookup by that name can only be
    // answered from the items read first. It also goes through the chat runner, which shows that
    // the items belong to the session and not to one Lua state.
    write(itemsFile, show(std::vector<Record>{{{"id", "0"}, {"name", "replaced"}}}));
    EXPECT_EQ(eval("return get_item_data_by_id(0).name"), "1: nothing");
    EXPECT_EQ(eval("return get_item_data_by_name('seal tooth').id", "chat.lua"), "1: 3") << "chat runs share it";

    // A fresh, empty holder takes the place of the old one, as a new session would have it. The
    // file on disk has been different for a while, but only now is it read again.
    s.session().itemDataCache = std::make_shared<KoL::Ref<std::shared_ptr<const KoL::ItemDataLookups>>>();
    EXPECT_EQ(eval("return get_item_data_by_id(0).name"), "1: replaced");
}

// A read that fails is not kept: once the file is sound the next call works.
TEST_F(ReferenceData, ABadItemReadDoesNotLastForTheSession) {
    const Record sound = {{"id", "1"}, {"name", "a"}};
    struct Case {
        const char* what;
        // The text is what the items file holds when the call has to fail; the sound file that
        // follows is the same for every case.
        std::string text;  // empty: no file
        std::string chunk;
    };
    // Each chunk is chosen so that its own file makes it fail. The item without a name is met
    // through a lookup by name, because a lookup by id can still answer from such a file, as the
    // next test shows.
    const std::vector<Case> cases = {
        {"missing file", "", "return get_item_data_by_id(1)"},
        {"line feed after the value", show(std::vector<Record>{sound}) + "\n", "return get_item_data_by_name('a')"},
        {"cut text", show(std::vector<Record>{sound}).substr(0, 10), "return get_item_data_by_id(1)"},
        {"item without a name", show(std::vector<Record>{sound, {{"id", "2"}}}), "return get_item_data_by_name('a')"},
        {"item with a broken id", show(std::vector<Record>{sound, {{"id", "2x"}, {"name", "b"}}}),
         "return get_item_data_by_id(1)"},
    };
    for (const auto& c : cases) {
        // The case before ended with a successful read that filled the cache. Without this reset
        // the next call would be answered from those items and the bad file would go unnoticed.
        s.session().itemDataCache->write(nullptr);
        if (c.text.empty()) removeFile(itemsFile);
        else write(itemsFile, c.text);
        StdoutCapture out;
        std::string failed = eval(c.chunk);
        EXPECT_TRUE(contains(failed, "error: ")) << c.what << ": " << failed;
        // Only the cases with a file check for its path in the message; the missing file is merely
        // expected to give an error.
        if (!c.text.empty()) {
            EXPECT_TRUE(contains(failed, "cache/data/items")) << c.what << ": " << failed;
        }
        out.finish();
        // The cache has to be empty after the failure. Had it kept anything, the call on the
        // repaired file below could not show that the file was read again.
        EXPECT_FALSE(s.session().itemDataCache->read()) << c.what;

        write(itemsFile, show(std::vector<Record>{sound}));
        EXPECT_EQ(eval(c.chunk + ".name"), "1: a") << c.what;
    }
}

TEST_F(ReferenceData, AnItemWithoutANameSpoilsOnlyTheLookupByName) {
    // The nameless item is fetched by its own id and comes back as a table without a name field.
    // The lookup by name then fails even though it asks for "a", which has a name.
    write(itemsFile, show(std::vector<Record>{{{"id", "1"}, {"name", "a"}}, {{"id", "2"}}}));
    StdoutCapture out;
    EXPECT_EQ(eval("return get_item_data_by_id(2)"), "1: {id=2}");
    EXPECT_TRUE(contains(eval("return get_item_data_by_name('a')"), "error: "));
    EXPECT_TRUE(contains(out.finish(), "lua error in get_item_data_by_name: InternalError"));
}

TEST_F(ReferenceData, TheFaxbotListIsASequenceOfMonsterRecords) {
    // The second record repeats "name", and as with items the later pair wins: the table shows
    // "later" and not "ghost". The list keeps the file's order, with positions counted from 1.
    write(faxbotMonsterListFile,
          show(std::vector<Record>{
              {{"name", "Blooper"}, {"command", "blooper"}, {"category", "Misc"}, {"description", "8-bit"}},
              {{"name", "ghost"}, {"command", "ghost"}, {"name", "later"}},
          }));
    EXPECT_EQ(eval("return get_faxbot_monsterlist()", "printer.lua"),
              "1: {#1={category=Misc,command=blooper,description=8-bit,name=Blooper},#2={command=ghost,name=later}}");
    // This rewrite happens in the same session, so the empty table proves that the list is not
    // kept between calls the way items are. An empty list is a valid value and gives an empty
    // table, not an error.
    write(faxbotMonsterListFile, "[]");
    EXPECT_EQ(eval("return get_faxbot_monsterlist('ignored')", "printer.lua"), "1: {}") << "read at every call";
}

TEST_F(ReferenceData, PulverizeGroupsGiveTheirLabelAndASetOfItemIds) {
    // Items become the keys of a set with the value true, so the repeated 7 in {7, 8, 7} leaves
    // just the keys 7 and 8. A group without items keeps its place and its label with an empty
    // set.
    write(pulverizeGroupsFile, show(std::vector<std::pair<std::string, std::vector<std::int64_t>>>{
                                   {"Ultimate", {7, 8, 7}}, {"Worthless", {}}, {"Twinkly", {-1}}}));
    EXPECT_EQ(eval("return get_pulverize_groups()", "automate.lua"),
              "1: {#1={items={#7=boolean:true,#8=boolean:true},label=Ultimate},#2={items={},label=Worthless},"
              "#3={items={#-1=boolean:true},label=Twinkly}}");
}

TEST_F(ReferenceData, ChoiceSpoilersAreKeyedByNumberTheLaterEntryWinning) {
    // The spoilers are a list shown as text and stored as a plain string field, so writing the
    // record shows that text once more. A reader has to parse twice: first the record, then the
    // field.
    auto entry = [](const std::string& number, const std::vector<std::string>& spoilers) {
        return Record{{"choice number", number}, {"spoilers", show(spoilers)}};
    };
    // The choice numbers are compared as numbers: "0123" and "123" both give the key 123, and the
    // later entry replaces the whole list, leaving {new, second}. An empty spoiler keeps its
    // position, and the two fields of an entry may come in either order.
    write(choiceSpoilersFile, show(std::vector<Record>{
                                  entry("123", {"old"}),
                                  entry("5", {"fight", "", "leave \"now\""}),
                                  entry("0123", {"new", "second"}),
                                  {{"spoilers", show(std::vector<std::string>{"b"})}, {"choice number", "7"}},
                              }));
    EXPECT_EQ(eval("return get_fallback_choicespoilers()", "chat.lua"),
              "1: {#5={#1=fight,#2=,#3=leave \"now\"},#7={#1=b},#123={#1=new,#2=second}}");
}

TEST_F(ReferenceData, AnInvalidChoiceSpoilerEntryFailsTheWholeCall) {
    const Record sound = {{"choice number", "1"}, {"spoilers", show(std::vector<std::string>{"a"})}};
    // In turn: no spoilers, no number, a number with a letter after it, and spoilers that do not
    // parse as a list.
    const std::vector<Record> invalid = {
        {{"choice number", "2"}},
        {{"spoilers", show(std::vector<std::string>{"a"})}},
        {{"choice number", "2a"}, {"spoilers", show(std::vector<std::string>{"a"})}},
        {{"choice number", "2"}, {"spoilers", "not a list"}},
    };
    for (const Record& entry : invalid) {
        // The sound entry comes first, so a reader that returned what it had gathered up to the
        // bad one would give a table here instead of the error.
        write(choiceSpoilersFile, show(std::vector<Record>{sound, entry}));
        StdoutCapture out;
        std::string failed = eval("local t = get_fallback_choicespoilers() return t");
        EXPECT_TRUE(contains(failed, "error: InternalError")) << failed;
        // The message contains the shown entry, quotes included, and is itself quoted inside the
        // error. Building the expected text with show and quoteText keeps both levels of escaping
        // right.
        EXPECT_TRUE(contains(failed, quoteText("Invalid choice spoiler, id: " + show(entry)))) << failed;
        EXPECT_TRUE(contains(out.finish(), "lua error in get_fallback_choicespoilers: ")) << show(entry);
    }
}

TEST_F(ReferenceData, SemiraresKeepTheFileOrderAndOnlyCompletedCallsAreTimed) {
    write(semiraresFile, show(std::vector<std::string>{"Zeta", "All The Rave", "Alpha"}));
    s.discardLogs();
    StdoutCapture out;
    // The pcall inside the chunk catches the failing pulverize call, so one run makes a failed and
    // a completed call. The names come back in file order, Zeta first, not sorted.
    EXPECT_EQ(eval("local ok = pcall(get_pulverize_groups) return get_semirare_encounters(), ok"),
              "2: {#1=Zeta,#2=All The Rave,#3=Alpha} | boolean:false")
        << "the pulverize file is missing";
    out.finish();
    std::vector<std::string> timed;
    // Other lines of the log are passed over. Cutting after "] " drops the part that varies from
    // run to run and leaves the bare function name to compare.
    for (const auto& line : s.logLines("lua-log.txt"))
        if (contains(line, "] get_")) timed.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(timed, std::vector<std::string>{"get_semirare_encounters"});
}

// Every reader checks the whole text: a value with a line feed after it, a
// cut one or one of another shape fails naming the file, and the next call
// reads the file again.
TEST_F(ReferenceData, ACacheFileThatDoesNotHoldItsValueFailsAndIsReadAgainNextTime) {
    const std::vector<std::pair<std::string_view, std::string>> readers = {
        {faxbotMonsterListFile, "get_faxbot_monsterlist"},
        {pulverizeGroupsFile, "get_pulverize_groups"},
        {choiceSpoilersFile, "get_fallback_choicespoilers"},
        {semiraresFile, "get_semirare_encounters"},
    };
    for (const auto& [file, function] : readers) {
        // The four texts are a sound value followed by a line feed, a cut one, an empty file, and
        // a well-formed list whose element has the wrong type for each of the readers.
        for (const std::string& text : {std::string("[]\n"), std::string("["), std::string(""), std::string("[1]")}) {
            write(file, text);
            StdoutCapture out;
            std::string failed = eval("return " + function + "()");
            out.finish();
            EXPECT_TRUE(contains(failed, "error: InternalError")) << function << " '" << text << "': " << failed;
            EXPECT_TRUE(contains(failed, cache.file(file))) << function << ": " << failed;
        }
        // The sound file follows four failures in the same session, so the empty table also shows
        // that no failure is remembered.
        write(file, "[]");
        EXPECT_EQ(eval("return " + function + "()"), "1: {}") << function;
    }
}

}  // namespace
}  // namespace wendgate
