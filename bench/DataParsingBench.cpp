// Parsing costs the download cap does not bound: the item records of the
// real 2012 items against a valid 62 MiB fullness table, and the semirare
// names of a source file with one 80 KB line.

#include <chrono>
#include <string>
#include <vector>

#include "Bench.h"
#include "gamedata/ItemData.h"
#include "gamedata/Semirares.h"
#include "support/DataHost.h"
#include "support/ProcessResources.h"

namespace wendgate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Times building the index and the item records together; the table text and the item list are
// made beforehand and stay outside the clock.
void itemRecordsAgainstALargeTable(Report& report) {
    std::string fullness = "1\n";
    // The running number makes each name distinct, and amounts cycle from 1 to 20. The size is
    // tested before each row, so the text passes 62 MiB by less than one row.
    for (int n = 0; fullness.size() < (std::size_t{62} << 20); ++n)
        fullness += "food number " + std::to_string(n) + "\t" + std::to_string(n % 20 + 1) + "\tgood\n";
    std::vector<ItemNameRow> items;
    forEachMafiaRow(testsupport::testDataFile("game-data-2012/itemdescs.txt"), [&](const MafiaRow& row) {
        if (auto item = parseItemDescRow(row)) items.push_back(*item);
    });
    // Read after the table and items exist, so their memory is not charged to the index.
    auto before = testsupport::processResources().residentBytes;
    auto t0 = Clock::now();
    AmountIndex index = amountIndexOf(fullness);
    std::size_t withFullness = 0;
    for (const ItemNameRow& item : items) withFullness += buildItemRecord(index, {}, {}, item).size() > 2;
    double seconds = millisecondsBetween(t0, Clock::now()) / 1000.0;
    // The index is still alive here, so its memory is part of the difference.
    auto held = testsupport::processResources().residentBytes - before;
    report.figure("records of 5595 items, 62 MiB fullness table", seconds, "s");
    report.figure("memory held by the table's index", static_cast<double>(held) / (1024.0 * 1024.0), "MiB");
    report.note(std::to_string(index.size()) + " table rows, " + std::to_string(withFullness) +
                " items with a fullness");
}

// Each shape repeats one piece without a line break until the line reaches 80 KiB, then wraps it
// in a small class. The shapes differ in whether braces and quotes close, to show how parsing time
// depends on malformed input.
void semiraresOfALongLine(Report& report) {
    struct Shape {
        const char* name;
        const char* piece;
    };
    const Shape shapes[] = {
        {"80 KB line of pairs", "{ \"encounter\", SEMIRARE }, "},
        {"80 KB line of openings", "{ \"encounter\", "},
        {"80 KB line of quotes, no brace", "{ \"\"\"\"\"\"\"\", SEMIRARE"},
    };
    for (const Shape& shape : shapes) {
        std::string line;
        while (line.size() < 80 * 1024) line += shape.piece;
        std::string source = "class KoLmafia {\n" + line + "\n}\n";
        // The clock starts once the source text is built, so only parsing is timed.
        auto t0 = Clock::now();
        std::size_t names = parseSemirares(source).size();
        report.figure(std::string("semirares, ") + shape.name, millisecondsBetween(t0, Clock::now()), "ms");
        if (names > 1) report.note("more than one name from one line");
    }
}

WENDGATE_BENCHMARK("data parsing: item records", itemRecordsAgainstALargeTable);
WENDGATE_BENCHMARK("data parsing: semirares", semiraresOfALongLine);

}  // namespace
}  // namespace wendgate::bench
