#pragma once
// Downloading the data files (the mirror first, the upstream source when the
// mirror fails) and reading the tab-separated tables among them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "gamedata/DataSources.h"

namespace wendgate {

// No download may hold more than this in memory.
inline constexpr std::int64_t maxDownloadBytes = std::int64_t{64} << 20;

// A reply whose status is not 2xx.
class HttpStatusError : public KoL::UserError {
public:
    using KoL::UserError::UserError;
};

// One GET with the program's own User-Agent; the body, one character per
// byte. Fails at once for an empty host (naming its setting), for a reply
// whose status is not 2xx (an error page is no data file), and when the
// host takes longer than 30 s to connect or its reply is not complete
// within its source's limit.
std::string downloadText(const DataUrl& url);

// The mirror, then, after any failure of it (printed as one
// "load_data_file exception: " line), the upstream source, whose failure
// is raised. The upstream URL comes first.
std::string load_data_file(const DataUrl& upstream, const DataUrl& mirror);
// load_data_file with the mirror's copy of the upstream file (same name).
std::string downloadWithMirror(const DataSources& sources, const DataUrl& upstream);

using MafiaRow = std::vector<std::string>;

// The columns of one line: the texts between tabs, empty ones included.
MafiaRow splitColumns(std::string_view line);
// The rows of a table: its lines after the first, without empty lines and
// lines that begin with "#". The empty text is no table and fails.
std::vector<MafiaRow> mafiaRows(std::string_view text);
// The same rows handed over one at a time, so that a large table is never
// held as rows all at once.
void forEachMafiaRow(std::string_view text, const std::function<void(const MafiaRow&)>& visit);

// A table of the KoLmafia data directory, downloaded, each row given to the
// parser; the rows it refuses are dropped.
template <class Parser>
auto loadMafiaFile(const DataSources& sources, std::string_view fileName, Parser parse) {
    using Parsed = typename std::invoke_result_t<Parser, const MafiaRow&>::value_type;
    std::vector<Parsed> parsed;
    forEachMafiaRow(downloadWithMirror(sources, mafiaDataUrl(sources, fileName)), [&](const MafiaRow& row) {
        if (std::optional<Parsed> value = parse(row)) parsed.push_back(std::move(*value));
    });
    return parsed;
}

// The text's lines, split at line feeds; a line feed at the very end starts
// no further line (a carriage return stays in its line).
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace wendgate
