/*
 * Writes byte strings and UTC times in a readable notation and reads them back, along with
 * integers and nesting marks. The readers share a NotationReader, which holds the text, the
 * position and the nesting depth. Reading a quoted text, an integer or a time skips leading white
 * space, changes the output only on success and puts the position back on failure, so another form
 * can be tried at the same place. The escape helpers do not restore the position themselves;
 * readQuoted does it for them.
 */
#include "base/Notation.h"

#include <array>
#include <cctype>
#include <ctime>

namespace wendgate {
namespace {

// Names of the control characters 0 to 31, as written after a backslash.
constexpr std::array<std::string_view, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void appendCodePoint(std::string& out, std::uint32_t code) {
    // Codes that fit a byte are that byte; larger ones (never written by this
    // system) become their UTF-8 form.
    if (code < 0x100) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For example, 0x20AC becomes the bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads a number in the given base at r.pos; fails above the largest code.
bool readCode(NotationReader& r, int base, std::uint32_t& code) {
    auto digit = [base](char c) -> int {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // A digit too large for the base ends the number, as 8 does in octal.
        return d < base ? d : -1;
    };
    std::size_t start = r.pos;
    std::uint64_t value = 0;
    while (!r.atEnd() && digit(r.peek()) >= 0) {
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit(r.peek()));
        // Checked after each digit, so the 64-bit value cannot overflow however many digits
        // follow.
        if (value > 0x10FFFF) return false;
        ++r.pos;
    }
    // At least one digit is required; a bare \x is refused.
    if (r.pos == start) return false;
    code = static_cast<std::uint32_t>(value);
    return true;
}

// One escape after its backslash; appends the character (if any) to out.
bool readEscape(NotationReader& r, std::string& out) {
    if (r.atEnd()) return false;
    char c = r.peek();
    switch (c) {
        case '"': case '\\': case '\'':
            out += c;
            ++r.pos;
            return true;
        // Stands for no character. It only separates an escape from text that would otherwise be
        // read as part of it.
        case '&':
            ++r.pos;
            return true;
        case 'o': case 'x': {
            ++r.pos;
            std::uint32_t code;
            if (!readCode(r, c == 'o' ? 8 : 16, code)) return false;
            appendCodePoint(out, code);
            return true;
        }
        // The caret form covers codes 0 to 31 by distance from '@': \^A is 1 and \^_ is 31.
        case '^': {
            ++r.pos;
            char ctl = r.peek();
            if (r.atEnd() || ctl < '@' || ctl > '_') return false;
            out += static_cast<char>(ctl - '@');
            ++r.pos;
            return true;
        }
        default: break;
    }
    if (isDigit(c)) {
        std::uint32_t code;
        if (!readCode(r, 10, code)) return false;
        appendCodePoint(out, code);
        return true;
    }
    if (isSpace(c)) {  // a gap: white space closed by a second backslash
        while (!r.atEnd() && isSpace(r.peek())) ++r.pos;
        // White space after a backslash that is not closed by another one is an error, not text.
        if (r.peek() != '\\') return false;
        ++r.pos;
        return true;
    }
    std::string_view rest = r.text.substr(r.pos);
    // The longest name wins, so SOH is read as 1 and not as 14 then H.
    std::size_t bestLength = 0;
    int bestCode = -1;
    auto consider = [&](std::string_view name, int code) {
        if (name.size() > bestLength && rest.substr(0, name.size()) == name) {
            bestLength = name.size();
            bestCode = code;
        }
    };
    for (int code = 0; code < 32; ++code) consider(controlNames[static_cast<std::size_t>(code)], code);
    consider("SP", 32);
    consider("DEL", 127);
    if (bestCode < 0) return false;
    r.pos += bestLength;
    out += static_cast<char>(bestCode);
    return true;
}

}  // namespace

// The result is pure printable ASCII: control characters go out by name and bytes from 128 up as
// decimal numbers, so readQuoted gives back the same bytes.
std::string quoteText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that high bytes count as 128 to 255 and are not taken for control
        // characters.
        auto code = static_cast<unsigned char>(bytes[i]);
        char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
        bool hasNext = i + 1 < bytes.size();
        if (code == '"') {
            out += "\\\"";
        } else if (code == '\\') {
            out += "\\\\";
        } else if (code >= 32 && code <= 126) {
            out += static_cast<char>(code);
        } else if (code < 32) {
            out += '\\';
            out += controlNames[code];
            // Byte 14 before an H would read back as SOH, which is byte 1, so it is written
            // \SO\&H.
            if (code == 14 && hasNext && next == 'H') out += "\\&";
        } else if (code == 127) {
            out += "\\DEL";
        } else {
            out += '\\';
            out += std::to_string(code);
            // Decimal escapes have no fixed length. Byte 200 before the digit 5 is written
            // \200\&5, since \2005 would be read as code 2005.
            if (hasNext && isDigit(next)) out += "\\&";
        }
    }
    out += '"';
    return out;
}

std::string showUtcTime(UtcTime time) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = micros / 1000000;
    auto fraction = micros % 1000000;
    // Division truncates toward zero, so times before 1970 need a borrow. One microsecond before
    // the epoch gives seconds 0 and fraction -1, which become -1 and 999999, shown as
    // 23:59:59.999999 on 1969-12-31.
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Written digit by digit: every timing line carries two of these.
    std::string out;
    out.reserve(32);
    // Takes a non-negative value. The digits come out lowest first, so they are buffered and
    // copied backwards after the zero padding.
    auto digits = [&out](long long value, int width) {
        char buffer[24];
        int n = 0;
        do {
            buffer[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int pad = n; pad < width; ++pad) out += '0';
        while (n > 0) out += buffer[--n];
    };
    const int year = tm.tm_year + 1900;
    // The sign is written apart and counts toward the width of four: year -5 becomes -005.
    if (year < 0) out += '-';
    digits(year < 0 ? -static_cast<long long>(year) : year, year < 0 ? 3 : 4);
    out += '-';
    digits(tm.tm_mon + 1, 2);
    out += '-';
    digits(tm.tm_mday, 2);
    out += ' ';
    digits(tm.tm_hour, 2);
    out += ':';
    digits(tm.tm_min, 2);
    out += ':';
    digits(tm.tm_sec, 2);
    if (fraction != 0) {
        out += '.';
        int width = 6;
        // Trailing zeros are dropped while leading ones stay through the width. 50000 microseconds
        // shrink to 5 with width 2, giving .05.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        digits(fraction, width);
    }
    out += " UTC";
    return out;
}

void NotationReader::skipSpace() {
    while (!atEnd() && isSpace(text[pos])) ++pos;
}

bool NotationReader::token(std::string_view t) {
    std::size_t start = pos;
    skipSpace();
    // Compares only the next characters, so a token also matches at the start of a longer word.
    if (text.substr(pos, t.size()) == t) {
        pos += t.size();
        return true;
    }
    // On a miss the skipped white space is given back too.
    pos = start;
    return false;
}

// The count tells how many were opened, for use as the limit of closeParentheses. When the depth
// limit is hit, the position and depth stay as they are, so the read cannot be resumed from its
// start.
bool NotationReader::openParentheses(std::size_t& count) {
    count = 0;
    while (token("(")) {
        if (++depth > maxNotationDepth) return false;
        ++count;
    }
    return true;
}

// Takes no more than the limit, leaving further parentheses to an outer level. A result below the
// limit means some are missing.
std::size_t NotationReader::closeParentheses(std::size_t limit) {
    std::size_t count = 0;
    while (count < limit && token(")")) {
        --depth;
        ++count;
    }
    return count;
}

// False means either no bracket, with nothing changed, or one too deep, with the bracket consumed
// and the depth raised.
bool NotationReader::openBracket() {
    if (!token("[")) return false;
    return ++depth <= maxNotationDepth;
}

bool NotationReader::readQuoted(std::string& out) {
    std::size_t start = pos;
    skipSpace();
    if (peek() != '"') {
        pos = start;
        return false;
    }
    ++pos;
    std::string value;
    while (true) {
        if (atEnd()) {
            pos = start;
            return false;
        }
        char c = text[pos++];
        if (c == '"') break;
        // Other bytes are taken as they stand, line feeds and bytes above 127 included.
        if (c != '\\') {
            value += c;
            continue;
        }
        if (!readEscape(*this, value)) {
            pos = start;
            return false;
        }
    }
    out = std::move(value);
    return true;
}

bool NotationReader::readInteger(std::int64_t& out) {
    std::size_t start = pos;
    skipSpace();
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++pos;
    }
    // The digit must follow the sign directly; a lone minus is given back.
    if (!isDigit(peek())) {
        pos = start;
        return false;
    }
    // Accumulate as a negative number so that the smallest value fits.
    std::int64_t value = 0;
    while (isDigit(peek())) {
        int d = text[pos++] - '0';
        // Tests whether value * 10 - d would pass the minimum, without computing it. From
        // -922337203685477580 a digit 8 is accepted and gives exactly the minimum, while 9 is
        // refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
            pos = start;
            return false;
        }
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus does not
        // fit.
        if (value == std::numeric_limits<std::int64_t>::min()) {
            pos = start;
            return false;
        }
        value = -value;
    }
    out = value;
    return true;
}

bool NotationReader::readUtcTime(UtcTime& out) {
    std::size_t start = pos;
    auto fail = [&] {
        pos = start;
        return false;
    };
    // The upper count keeps the sum small and the fields strict: a third month digit is left over
    // and makes the next literal fail.
    auto digits = [&](std::size_t minCount, std::size_t maxCount, long long& value) {
        std::size_t first = pos;
        value = 0;
        while (isDigit(peek()) && pos - first < maxCount) value = value * 10 + (text[pos++] - '0');
        return pos - first >= minCount;
    };
    auto literal = [&](char c) {
        if (peek() != c) return false;
        ++pos;
        return true;
    };
    auto blanks = [&] {
        std::size_t first = pos;
        skipSpace();
        return pos > first;
    };
    skipSpace();
    long long year, month, day, hour, minute, second;
    // The operands run left to right and each moves the position, so their order is the format
    // itself.
    if (!digits(4, 9, year) || !literal('-') || !digits(2, 2, month) || !literal('-') || !digits(2, 2, day) ||
        !blanks() || !digits(2, 2, hour) || !literal(':') || !digits(2, 2, minute) || !literal(':') ||
        !digits(2, 2, second))
        return fail();
    long long micros = 0;
    if (literal('.')) {
        std::size_t first = pos;
        // Each digit weighs a tenth of the one before: .05 adds 0 and then 5 * 10000, giving
        // 50000. After six digits the scale is 0, so further ones are accepted but add nothing.
        long long scale = 100000;
        while (isDigit(peek())) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point must be followed by 1 to 12 digits.
        if (pos == first || pos - first > 12) return fail();
    }
    if (!blanks() || text.substr(pos, 3) != "UTC") return fail();
    pos += 3;
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 becomes midnight.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return fail();
    using namespace std::chrono;
    // std::chrono::year holds -32767 to 32767 and would wrap a larger year.
    if (year > static_cast<int>(std::chrono::year::max())) return fail();
    year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days that the range check passes but the month lacks, such as 30 February.
    if (!date.ok()) return fail();
    // In microseconds this cannot overflow for any such date; a time the
    // clock's own duration cannot hold is out of range.
    const microseconds sinceEpoch = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                                    seconds(second) + microseconds(micros);
    using Tick = UtcTime::duration;
    // Compared in microseconds, because converting first could overflow a finer clock tick.
    if (sinceEpoch < duration_cast<microseconds>(Tick::min()) || sinceEpoch > duration_cast<microseconds>(Tick::max()))
        return fail();
    out = UtcTime(duration_cast<Tick>(sinceEpoch));
    return true;
}

}  // namespace wendgate
