#include "scripting/ScriptFailure.h"

namespace wendgate {
namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string scriptName(const std::string& scriptFile) { return scriptFile.substr(scriptFile.rfind('/') + 1); }

std::string failureSummary(const std::string& scriptFile, const std::string& what, const std::string& detail) {
    return scriptName(scriptFile) + " " + what + ": " + firstLine(detail);
}

std::string summaryOf(const ScriptFailure& failure, const std::string& scriptFile) {
    if (!failure.summary.empty()) return failure.summary;
    // Messages that name the file first ("error running code (<file>):")
    // carry the error on their next line.
    std::size_t header = failure.message.find(":\n");
    return failureSummary(scriptFile, "failed",
                          header == std::string::npos ? failure.message : failure.message.substr(header + 2));
}

}  // namespace wendgate
