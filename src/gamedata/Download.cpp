/*
 * Fetches data files over HTTP and cuts their text into lines, rows and columns.
 * downloadWithMirror derives the mirror's address from the upstream file name, and load_data_file
 * tries the two in turn through downloadText. forEachMafiaRow walks a table in place and builds
 * one row at a time with splitColumns.
 */
#include "gamedata/Download.h"

#include "base/Console.h"
#include "base/Exceptions.h"
#include "base/Util.h"
#include "http/Network.h"

namespace wendgate {

std::string downloadText(const DataUrl& url) {
    // Tested first because isDataSourceValue accepts an empty value, and the message should say
    // which setting to fill in.
    if (url.source.url.empty())
        throw KoL::UserError("no download of " + url.fileName + ": the setting " + url.source.setting + " is empty");
    auto uri = KoL::Uri::parseAbsolute(url.text());
    if (!uri || !isDataSourceValue(url.source.url))
        throw KoL::UserError("the setting " + url.source.setting +
                             " is no http or https URL: " + quoteText(url.source.url));
    KoL::SingleReplyType reply = KoL::fetchUrlReply(KoL::userAgent, *uri, maxDownloadBytes,
                                                    KoL::ExchangeLimits{KoL::connectTimeLimit, url.source.replyLimit});
    auto [hundreds, tens, units] = reply.replyCode;
    if (hundreds != 2)
        throw HttpStatusError(url.text() + " answered with status " +
                              std::to_string(hundreds * 100 + tens * 10 + units));
    return reply.replyBody;
}

std::string load_data_file(const DataUrl& upstream, const DataUrl& mirror) {
    try {
        return downloadText(mirror);
    } catch (...) {
        KoL::printLine("load_data_file exception: " + KoL::failureText(std::current_exception()));
    }
    // Outside the try block, so a failure here reaches the caller. An empty mirror host also ends
    // up here, after its printed line.
    return downloadText(upstream);
}

std::string downloadWithMirror(const DataSources& sources, const DataUrl& upstream) {
    return load_data_file(upstream, mirrorUrl(sources, upstream.fileName));
}

// The lines are views into the text, which the caller must keep alive. "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) feed = text.size();
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    return lines;
}

// There is at least one column: "" gives one empty text, and "a\t\tb" gives "a", "" and "b".
MafiaRow splitColumns(std::string_view line) {
    MafiaRow columns;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        columns.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return columns;
        start = tab + 1;
    }
}

void forEachMafiaRow(std::string_view text, const std::function<void(const MafiaRow&)>& visit) {
    if (text.empty()) throw KoL::UserError("empty data file: no lines to read");
    std::size_t start = text.find('\n');  // the first line is dropped, whatever it holds
    // start rests on a line feed and is stepped past it here. The npos test must come first, since
    // npos + 1 wraps to 0 and would begin the text again. A text without a line feed has no rows.
    while (start != std::string_view::npos && ++start < text.size()) {
        std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (!line.empty() && line.front() != '#') visit(splitColumns(line));
        start = feed;
    }
}

std::vector<MafiaRow> mafiaRows(std::string_view text) {
    std::vector<MafiaRow> rows;
    forEachMafiaRow(text, [&](const MafiaRow& row) { rows.push_back(row); });
    return rows;
}

}  // namespace wendgate
