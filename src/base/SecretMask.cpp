#include "base/SecretMask.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/Util.h"

namespace KoL {
namespace {

// The character classes the masker asks about, for every byte at once: it
// looks at every character of a whole game page. ASCII only, as the C
// locale the program runs in has them.
enum CharClass : unsigned char { nameChar = 1, bareValueEnd = 2, space = 4 };

constexpr std::array<unsigned char, 256> charClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '_' || c == '-' || c == '.') classes[c] |= nameChar;
        // Where a value written bare ends: the next field, cookie or
        // fragment, a quote, markup or white space.
        if (c == '&' || c == ';' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || c <= ' ' || c == 0x7f)
            classes[c] |= bareValueEnd;
        if (c == ' ' || (c >= '\t' && c <= '\r')) classes[c] |= space;
    }
    return classes;
}();

bool is(char c, CharClass charClass) { return charClasses[static_cast<unsigned char>(c)] & charClass; }
bool isNameChar(char c) { return is(c, nameChar); }
bool isSpace(char c) { return is(c, space); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lowerCase` is written in lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowerCase[i]) return false;
    return true;
}

// Names the free text may carry a secret under: the fields, and the
// session cookie.
bool isSecretName(std::string_view name) { return isSecretFieldName(name) || name == "PHPSESSID"; }

// A field's name as the game reads it: "%70wd" is pwd.
bool isSecretWrittenName(std::string_view name, bool hasEscapes) {
    return isSecretName(hasEscapes ? decodeFormComponent(name) : name);
}

// The length of a line end at `at`: CR LF or LF, or in a quoted text their
// escapes \r\n or \n; 0 when none stands there.
std::size_t lineEndAt(std::string_view text, std::size_t at, bool escaped) {
    std::string_view rest = text.substr(std::min(at, text.size()));
    if (escaped) return rest.starts_with("\\r\\n") ? 4 : rest.starts_with("\\n") ? 2 : 0;
    return rest.starts_with("\r\n") ? 2 : rest.starts_with('\n') ? 1 : 0;
}

// At most this much of a part's head follows its name: the rest of the
// Content-Disposition line and a Content-Type line are far shorter.
constexpr std::size_t maxPartHead = 1024;

// A part of a multipart form, after its name attribute (`from` is past its
// closing quote): where the part's value begins, after the rest of the
// part's head and its blank line. Nothing when no such head follows. The
// rest of the head must hold no "=" and no quote, so that nothing in it is
// ever masked and masking again finds the same part: a file's part
// (filename="...") is no password's.
std::optional<std::size_t> partValueStart(std::string_view text, std::size_t from, bool escaped) {
    std::size_t limit = std::min(text.size(), from + maxPartHead);
    std::size_t i = from;
    while (i < limit) {
        if (std::size_t end = lineEndAt(text, i, escaped)) {
            i += end;
            if (std::size_t blank = lineEndAt(text, i, escaped)) return i + blank;
            // A boundary before the blank line: that was no part's head.
            if (text.substr(i, 2) == "--") return std::nullopt;
        } else if (text[i] == '=' || text[i] == '"' || (escaped && text.substr(i, 2) == "\\\"")) {
            return std::nullopt;
        } else {
            i += escaped && text[i] == '\\' ? 2 : 1;
        }
    }
    return std::nullopt;
}

// The end of a part's value that begins at `start`: the line end before
// the next boundary ("--"), else the end of the text, or of the quoted text
// it stands in.
std::size_t partValueEnd(std::string_view text, std::size_t start, bool escaped) {
    std::size_t i = start;
    while (i < text.size()) {
        std::size_t end = lineEndAt(text, i, escaped);
        if (end && text.substr(i + end, 2) == "--") return i;
        if (escaped && text[i] == '"') return i;
        i += end ? end : escaped && text[i] == '\\' ? 2 : 1;
    }
    return text.size();
}

// The end of the quoted text whose opening quote is at `open`: the index of
// its closing quote, or the text's end when it has none. A backslash
// escapes the next character (the list notation and JSON both use it).
std::size_t closingQuote(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == text[open]) return i;
    }
    return text.size();
}

// Inside a quoted text, the end of an escaped quoted text whose value begins
// at `start`: the backslash of its closing \". A quote inside it is written
// \\\" and a backslash \\\\, so the closing quote is the one after a run of
// backslashes whose length leaves 1 when divided by 4.
std::size_t escapedClosingQuote(std::string_view text, std::size_t start) {
    std::size_t run = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++run;
            continue;
        }
        if (text[i] == '"' && run % 4 == 1) return i - 1;
        run = 0;
    }
    return text.size();
}

// The quote a value after an "=" opens with: a double or a single quote, or
// an escaped double quote (markup inside a quoted text); empty for a bare
// value.
std::string_view openingQuote(std::string_view text, std::size_t start) {
    std::string_view rest = text.substr(std::min(start, text.size()));
    if (rest.starts_with("\\\"")) return rest.substr(0, 2);
    if (rest.starts_with('"') || rest.starts_with('\'')) return rest.substr(0, 1);
    return {};
}

// The end of the value that begins at `start` after an "=": up to its
// closing quote when quoted (without escapes, as in markup), else up to the
// first character that ends a bare value.
std::size_t valueEnd(std::string_view text, std::size_t start) {
    if (std::string_view quote = openingQuote(text, start); !quote.empty()) {
        std::size_t close = text.find(quote, start + quote.size());
        return close == std::string_view::npos ? text.size() : close + quote.size();
    }
    // An escaped quote ends it too: the value stands inside a quoted text.
    // Backslashes come in runs: the pairs of a run are escaped backslashes
    // and stay in the value, so that masking it leaves the quote after it
    // escaped or not, as it was.
    std::size_t end = start;
    while (end < text.size() && !is(text[end], bareValueEnd)) {
        if (text[end] != '\\') {
            ++end;
            continue;
        }
        std::size_t run = end;
        while (run < text.size() && text[run] == '\\') ++run;
        if (run < text.size() && text[run] == '"' && (run - end) % 2 == 1) return run - 1;
        end = run;
    }
    return end;
}

// The value text[start, end) without its quotes.
std::string_view unquoted(std::string_view text, std::size_t start, std::size_t end) {
    std::string_view value = text.substr(start, end - start);
    std::string_view quote = openingQuote(text, start);
    if (quote.empty()) return value;
    value.remove_prefix(quote.size());
    if (value.ends_with(quote)) value.remove_suffix(quote.size());
    return value;
}

// The value text[start, end) as it is written masked: a quoted one keeps
// its quotes, an empty one stays empty.
std::string maskedValue(std::string_view text, std::size_t start, std::size_t end) {
    if (unquoted(text, start, end).empty()) return std::string(text.substr(start, end - start));
    std::string quote(openingQuote(text, start));
    bool closed = !quote.empty() && end - start >= 2 * quote.size() && text.substr(start, end - start).ends_with(quote);
    return quote + std::string(secretMask) + (closed ? quote : "");
}

// Reads the text once, left to right. What it does not mask is copied in
// whole stretches, so a page without secrets costs one pass and one copy.
class Masker {
public:
    explicit Masker(std::string_view text) : text_(text) {}

    std::string run() {
        while (i_ < text_.size()) {
            char c = text_[i_];
            if (c == '"' && quotedName()) continue;
            if ((isNameChar(c) || isPercentEscapeAt(text_, i_)) && (i_ == 0 || !isNameChar(text_[i_ - 1]))) {
                field();
                continue;
            }
            if (c == '>') inSecretInput_ = false;
            ++i_;
        }
        if (!replaced_) return std::string(text_);
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    // The text from `from` to `to` is written as `with`.
    void replace(std::size_t from, std::size_t to, std::string_view with) {
        if (!replaced_) out_.reserve(text_.size());
        replaced_ = true;
        out_.append(text_.substr(copied_, from - copied_));
        out_.append(with);
        copied_ = to;
    }

    // A secret name in double quotes followed by its quoted value, as a pair
    // of the list notation ("pwd","...") or a JSON member "pwd":"...". Also
    // once escaped, as such a text stands inside a quoted text of its own
    // (\"pwd\":\"...\", a status in the list notation).
    bool quotedName() {
        // Escaped when an odd run of backslashes stands before it (the pairs
        // are escaped backslashes).
        std::size_t backslashes = 0;
        while (backslashes < i_ && text_[i_ - 1 - backslashes] == '\\') ++backslashes;
        const bool escaped = backslashes % 2 == 1;
        const std::string_view quote = escaped ? "\\\"" : "\"";
        // A name, not any text before a comma (a URL holding "password="):
        // name characters and blanks up to the next quote, 63 at most.
        std::size_t close = i_ + 1;
        while (close < text_.size() && close - i_ <= 64 && (isNameChar(text_[close]) || text_[close] == ' ')) ++close;
        if (close - i_ > 64 || text_.substr(close, quote.size()) != quote) return false;
        if (!isSecretName(text_.substr(i_ + 1, close - i_ - 1))) return false;
        std::size_t value = close + quote.size();
        if (text_.substr(value, 1 + quote.size()) == std::string(",") + std::string(quote)) {
            value += 1 + quote.size();
        } else {
            while (value < text_.size() && isSpace(text_[value])) ++value;
            if (value >= text_.size() || text_[value] != ':') return false;
            ++value;
            while (value < text_.size() && isSpace(text_[value])) ++value;
            if (text_.substr(value, quote.size()) != quote) return false;
            value += quote.size();
        }
        std::size_t end = escaped ? escapedClosingQuote(text_, value) : closingQuote(text_, value - 1);
        if (end > value) replace(value, end, secretMask);
        i_ = std::max(end, value);
        return true;
    }

    // A name written bare: "pwd=...", "PHPSESSID=...", or the name and
    // value attributes of an input named pwd; a name as the game reads a
    // query's or a form's, percent escapes decoded ("%70wd=..."). Also the
    // name attribute of a multipart form's part and the value after its
    // head.
    void field() {
        std::size_t nameEnd = i_;
        bool hasEscapes = false;
        while (nameEnd < text_.size()) {
            if (isNameChar(text_[nameEnd])) {
                ++nameEnd;
            } else if (isPercentEscapeAt(text_, nameEnd)) {
                nameEnd += 3;
                hasEscapes = true;
            } else {
                break;
            }
        }
        std::string_view name = text_.substr(i_, nameEnd - i_);
        i_ = nameEnd;
        if (i_ >= text_.size() || text_[i_] != '=') return;
        const std::size_t start = i_ + 1;
        i_ = start;
        bool secret = isSecretWrittenName(name, hasEscapes) || (inSecretInput_ && equalsIgnoringCase(name, "value"));
        if (secret) {
            std::size_t end = valueEnd(text_, start);
            replace(start, end, maskedValue(text_, start, end));
            i_ = end;
        } else if (equalsIgnoringCase(name, "name")) {
            // Only a value that is a field name names the input: a stretch of
            // other text can end at a quote that masking takes into a value,
            // and masking again would then read it differently.
            std::size_t end = valueEnd(text_, start);
            std::string_view field = unquoted(text_, start, end);
            if (!std::all_of(field.begin(), field.end(), isNameChar) || !isSecretFieldName(field)) return;
            inSecretInput_ = true;
            std::string_view quote = openingQuote(text_, start);
            if (quote.empty()) return;
            const bool escaped = quote.size() == 2;
            if (auto value = partValueStart(text_, end, escaped)) {
                std::size_t valueStop = partValueEnd(text_, *value, escaped);
                if (valueStop > *value) replace(*value, valueStop, secretMask);
                i_ = valueStop;
            }
        }
        // Otherwise the value may hold a secret itself (a link's query).
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::size_t copied_ = 0;  // the text before it is in out_ (with its masks)
    bool replaced_ = false;
    std::string out_;
    // Inside the tag of an input named pwd: its value attribute is masked.
    bool inSecretInput_ = false;
};

}  // namespace

bool isSecretFieldName(std::string_view name) {
    if (equalsIgnoringCase(name, "pwd")) return true;
    constexpr std::string_view password = "password";
    for (std::size_t i = 0; i + password.size() <= name.size(); ++i)
        if (lower(name[i]) == 'p' && equalsIgnoringCase(name.substr(i, password.size()), password)) return true;
    return false;
}

namespace {

// A multipart form's body read as form fields is one field: its name runs
// up to the first part's name attribute ("--b\r\nContent-Disposition:
// form-data; name"), and its value holds that part's name, the part's value
// and the later parts.
bool isReadMultipartBody(std::string_view name) {
    if (name.size() < 4 || !equalsIgnoringCase(name.substr(name.size() - 4), "name")) return false;
    constexpr std::string_view formData = "form-data";
    for (std::size_t i = 0; i + formData.size() <= name.size(); ++i)
        if (equalsIgnoringCase(name.substr(i, formData.size()), formData)) return true;
    return false;
}

}  // namespace

FormParameters withSecretsMasked(const FormParameters& parameters) {
    FormParameters shown = parameters;
    for (auto& [name, value] : shown) {
        if (value.empty()) continue;
        if (isSecretFieldName(name)) value = secretMask;
        // Its parts as a name attribute and what follows it.
        else if (isReadMultipartBody(name)) value = maskSecrets("name=" + value).substr(5);
    }
    return shown;
}

std::string maskedCookie(std::string_view cookie) {
    std::size_t pairEnd = cookie.find(';');
    std::string_view pair = cookie.substr(0, pairEnd);
    std::string_view rest = pairEnd == std::string_view::npos ? std::string_view() : cookie.substr(pairEnd);
    std::size_t equals = pair.find('=');
    std::string masked = equals == std::string_view::npos ? std::string() : std::string(pair.substr(0, equals + 1));
    masked += secretMask;
    masked += rest;
    return masked;
}

NameValuePairs withCookiesMasked(const NameValuePairs& headers) {
    NameValuePairs shown = headers;
    for (auto& [name, value] : shown)
        if (name == "Set-Cookie") value = maskedCookie(value);
    return shown;
}

namespace {

// Whether the text holds a name a secret stands under: "pwd" or "password"
// in any case, "PHPSESSID", or a name with a letter of those written as a
// percent escape. A text without one masks to itself, and this finds out
// with a few searches instead of the masker's reading.
bool mayHoldSecret(std::string_view text) {
    if (text.find("PHPSESSID") != std::string_view::npos) return true;
    // Both other names hold a w: only the places of the w are looked at.
    for (char w : {'w', 'W'}) {
        for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
            if (at >= 1 && lower(text[at - 1]) == 'p' && at + 1 < text.size() && lower(text[at + 1]) == 'd')
                return true;
            if (at >= 4 && equalsIgnoringCase(text.substr(at - 4, 8), "password")) return true;
        }
    }
    // Other text seldom escapes a letter (%41 to %7A): such a text is read
    // whole. A "%" of other text is mostly a width or a blank ("%20").
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
        if (at + 2 >= text.size() || text[at + 1] < '4' || text[at + 1] > '7' || !isPercentEscapeAt(text, at)) continue;
        char decoded = lower(static_cast<char>(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2])));
        if (std::string_view("pwdasor").find(decoded) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string maskSecrets(std::string_view text) {
    if (!mayHoldSecret(text)) return std::string(text);
    return Masker(text).run();
}

std::string maskSecrets(std::string_view text, std::string_view knownSecret) {
    std::string masked = maskSecrets(text);
    if (knownSecret.size() < 8) return masked;
    for (std::size_t at = masked.find(knownSecret); at != std::string::npos; at = masked.find(knownSecret, at))
        masked.replace(at, knownSecret.size(), secretMask);
    return masked;
}

}  // namespace KoL
