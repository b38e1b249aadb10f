#include "base/Regex.h"

#include <regex.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/Exceptions.h"

namespace KoL {
namespace {

// The extended syntax, with "{" that starts no interval taken literally and
// "." matching NUL, and without the checks that make stray operators errors.
// Nothing beyond POSIX: the GNU operators (\w, \s, \b, \<, \` ...) and
// back-references are off, so a backslash before a letter or digit stands for
// that character itself.
constexpr reg_syntax_t syntax =
    (RE_SYNTAX_POSIX_EXTENDED & ~(RE_CONTEXT_INVALID_OPS | RE_CONTEXT_INVALID_DUP | RE_DOT_NOT_NULL)) |
    RE_INVALID_INTERVAL_ORD | RE_NO_GNU_OPS | RE_NO_BK_REFS;

struct CompiledPattern {
    re_pattern_buffer buffer{};
    char fastmap[256];
    CompiledPattern() = default;
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    ~CompiledPattern() {
        buffer.fastmap = nullptr;  // owned by this object, not by regfree
        regfree(&buffer);
    }
};

std::mutex cacheMutex;  // guards the cache and the library's global syntax option
std::map<std::string, std::shared_ptr<const CompiledPattern>, std::less<>> cache;

std::shared_ptr<const CompiledPattern> compiled(std::string_view pattern) {
    std::lock_guard lock(cacheMutex);
    if (auto found = cache.find(pattern); found != cache.end()) return found->second;
    auto result = std::make_shared<CompiledPattern>();
    result->buffer.fastmap = result->fastmap;
    reg_syntax_t previous = re_set_syntax(syntax);
    const char* error = re_compile_pattern(pattern.data(), pattern.size(), &result->buffer);
    re_set_syntax(previous);
    if (error) throw InternalError("regular expression " + std::string(pattern) + " does not compile: " + error);
    // Anchors hold only at the ends of the subject, not around line feeds.
    result->buffer.newline_anchor = 0;
    result->buffer.not_bol = 0;
    result->buffer.not_eol = 0;
    cache.emplace(std::string(pattern), result);
    return result;
}

}  // namespace

std::vector<std::vector<std::string>> matchGroups(std::string_view pattern, std::string_view subject) {
    auto regex = compiled(pattern);
    // The matcher locks the compiled pattern itself, so one pattern serves all
    // threads; the registers are ours for each search.
    auto* buffer = const_cast<re_pattern_buffer*>(&regex->buffer);
    const auto length = static_cast<regoff_t>(subject.size());
    std::vector<std::vector<std::string>> matches;
    regoff_t start = 0;
    while (start <= length) {
        re_registers regs{};
        regoff_t found = re_search(buffer, subject.data(), length, start, length - start, &regs);
        struct FreeRegs {
            re_registers& r;
            ~FreeRegs() {
                std::free(r.start);
                std::free(r.end);
            }
        } freeRegs{regs};
        if (found == -2) throw InternalError("regular expression search failed for " + std::string(pattern));
        if (found < 0) break;
        std::vector<std::string> groups;
        for (std::size_t g = 1; g <= buffer->re_nsub && g < regs.num_regs; ++g) {
            if (regs.start[g] < 0) groups.emplace_back();
            else groups.emplace_back(subject.substr(regs.start[g], regs.end[g] - regs.start[g]));
        }
        matches.push_back(std::move(groups));
        regoff_t end = regs.end[0];
        start = end > found ? end : end + 1;
    }
    return matches;
}

}  // namespace KoL
