#pragma once
// The system's text notation of values: quoted byte strings, whole numbers,
// lists, pairs and tuples, optionals, name-to-value maps ("fromList [...]")
// and UTC times. Every cache file, stamp, state file and quoted value in a
// message is written with `show` and read back with `maybeRead`; writer and
// reader agree exactly.
//
// Each supported type has a `Notation<T>` specialisation with
//   write(out, value)  append the text form,
//   read(reader, out)  parse one value (no surrounding parentheses),
//   name()             the type's name in messages;
// pairs and tuples, whose own form starts with "(", have readOpened instead
// of read (see readAfterOpened).
//
// Reading is deterministic and linear in the length of the text: no
// alternative is ever tried after a failure. Parentheses around a value
// (which no writer produces) are accepted up to a nesting bound; a value
// nested deeper than maxNotationDepth is a parse error.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace wendgate {

using UtcTime = std::chrono::system_clock::time_point;

// The quoted-string form of a byte string: double quotes, with escapes.
std::string quoteText(std::string_view bytes);
// The UTC time form: "2012-05-01 12:00:05.25 UTC".
std::string showUtcTime(UtcTime time);

// Parentheses and brackets open at any one point of a text being read.
inline constexpr std::size_t maxNotationDepth = 100;

// A cursor over the text being read. Parsers move `pos` forward; a failed
// read fails the whole text, so where `pos` stands after it does not matter.
struct NotationReader {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t depth = 0;  // parentheses and brackets open at `pos`

    void skipSpace();
    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    // Skips white space, then consumes `token` when it comes next.
    bool token(std::string_view token);
    bool readQuoted(std::string& out);
    bool readInteger(std::int64_t& out);
    bool readUtcTime(UtcTime& out);

    // Consumes every "(" that comes next and counts it into `depth`; false
    // when that goes past the bound.
    bool openParentheses(std::size_t& count);
    // Consumes ")" while it comes next, at most `limit` of them; their count.
    std::size_t closeParentheses(std::size_t limit);
    // Consumes the "[" of a list and counts it into `depth`; false when it
    // does not come next or goes past the bound.
    bool openBracket();
};

template <class T>
struct Notation;

template <class T>
concept Parenthesised = requires(NotationReader& r, T& v, std::size_t n) { Notation<T>::readOpened(r, v, n); };

// Reads one value right after `opened` "(" were consumed, which the value
// may use from the innermost outwards: for its own "(" when it is a pair or
// a tuple, for its first element, and as parentheses around itself. Returns
// how many of them the value used and closed, or nothing when it does not
// read. A ")" straight after a value can only close a parenthesis opened
// after whatever encloses the value, so taking every ")" that comes (up to
// `opened`) is the only reading there is.
template <class T>
std::optional<std::size_t> readAfterOpened(NotationReader& r, T& out, std::size_t opened) {
    if constexpr (Parenthesised<T>) {
        return Notation<T>::readOpened(r, out, opened);
    } else {
        if (!Notation<T>::read(r, out)) return std::nullopt;
        return r.closeParentheses(opened);
    }
}

// Reads one value with any parentheses around it (up to the nesting bound).
template <class T>
bool readValue(NotationReader& r, T& out) {
    const std::size_t depth = r.depth;
    std::size_t opened = 0;
    bool ok = r.openParentheses(opened);
    if (ok) {
        auto used = readAfterOpened(r, out, opened);
        ok = used && *used == opened;
    }
    r.depth = depth;
    return ok;
}

// The part of a pair or tuple after its first element's end: further
// elements, its own ")" and the parentheses around it; `used` counts the
// opened parentheses taken so far (its own and its first element's).
template <class Rest>
std::optional<std::size_t> finishParenthesised(NotationReader& r, std::size_t opened, std::size_t used, Rest&& rest) {
    if (!rest() || !r.token(")")) return std::nullopt;
    --r.depth;
    return used + r.closeParentheses(opened - used);
}

template <class T>
void writeValue(std::string& out, const T& value) {
    Notation<T>::write(out, value);
}

template <class T>
std::string show(const T& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

template <class T>
std::string notationName() {
    return Notation<T>::name();
}

// The whole text must be exactly one value: white space may come first,
// nothing may follow (not even a blank or a line feed).
template <class T>
std::optional<T> maybeRead(std::string_view text) {
    NotationReader r{text};
    T value{};
    if (!readValue(r, value) || !r.atEnd()) return std::nullopt;
    return value;
}

// ---- specialisations ----

template <>
struct Notation<std::string> {
    static void write(std::string& out, const std::string& v) { out += quoteText(v); }
    static bool read(NotationReader& r, std::string& v) { return r.readQuoted(v); }
    static std::string name() { return "String"; }
};

template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Notation<I> {
    static void write(std::string& out, I v) { out += std::to_string(v); }
    static bool read(NotationReader& r, I& v) {
        std::int64_t wide = 0;
        if (!r.readInteger(wide)) return false;
        if constexpr (std::is_signed_v<I>) {
            if (wide < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return false;
        } else {
            if (wide < 0) return false;
        }
        if (static_cast<std::uint64_t>(wide > 0 ? wide : 0) > std::numeric_limits<I>::max()) return false;
        v = static_cast<I>(wide);
        return true;
    }
    static std::string name() { return std::is_same_v<I, std::int64_t> || std::is_same_v<I, long long> ? "Integer" : "Int"; }
};

template <>
struct Notation<UtcTime> {
    static void write(std::string& out, UtcTime v) { out += showUtcTime(v); }
    static bool read(NotationReader& r, UtcTime& v) { return r.readUtcTime(v); }
    static std::string name() { return "UTCTime"; }
};

template <class T>
struct Notation<std::vector<T>> {
    static void write(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            writeValue(out, v[i]);
        }
        out += ']';
    }
    static bool read(NotationReader& r, std::vector<T>& v) {
        if (!r.openBracket()) return false;
        v.clear();
        if (!r.token("]")) {
            do {
                T element{};
                if (!readValue(r, element)) return false;
                v.push_back(std::move(element));
            } while (r.token(","));
            if (!r.token("]")) return false;
        }
        --r.depth;
        return true;
    }
    static std::string name() { return "[" + Notation<T>::name() + "]"; }
};

template <class... Ts>
struct Notation<std::tuple<Ts...>> {
    static_assert(sizeof...(Ts) >= 2);
    static void write(std::string& out, const std::tuple<Ts...>& v) {
        out += '(';
        std::apply(
            [&](const auto&... elements) {
                bool first = true;
                ((out += first ? "" : ",", first = false, writeValue(out, elements)), ...);
            },
            v);
        out += ')';
    }
    static std::optional<std::size_t> readOpened(NotationReader& r, std::tuple<Ts...>& v, std::size_t opened) {
        if (opened == 0) return std::nullopt;
        return std::apply(
            [&](auto& first, auto&... rest) -> std::optional<std::size_t> {
                auto usedByFirst = readAfterOpened(r, first, opened - 1);
                if (!usedByFirst) return std::nullopt;
                return finishParenthesised(r, opened, *usedByFirst + 1,
                                           [&] { return ((r.token(",") && readValue(r, rest)) && ...); });
            },
            v);
    }
    static std::string name() {
        std::string n = "(";
        bool first = true;
        ((n += first ? "" : ",", first = false, n += Notation<Ts>::name()), ...);
        return n + ")";
    }
};

template <class A, class B>
struct Notation<std::pair<A, B>> {
    static void write(std::string& out, const std::pair<A, B>& v) {
        out += '(';
        writeValue(out, v.first);
        out += ',';
        writeValue(out, v.second);
        out += ')';
    }
    static std::optional<std::size_t> readOpened(NotationReader& r, std::pair<A, B>& v, std::size_t opened) {
        if (opened == 0) return std::nullopt;
        auto usedByFirst = readAfterOpened(r, v.first, opened - 1);
        if (!usedByFirst) return std::nullopt;
        return finishParenthesised(r, opened, *usedByFirst + 1,
                                   [&] { return r.token(",") && readValue(r, v.second); });
    }
    static std::string name() { return "(" + Notation<A>::name() + "," + Notation<B>::name() + ")"; }
};

template <class T>
struct Notation<std::optional<T>> {
    static void write(std::string& out, const std::optional<T>& v) {
        if (!v) {
            out += "Nothing";
            return;
        }
        out += "Just ";
        writeValue(out, *v);
    }
    static bool read(NotationReader& r, std::optional<T>& v) {
        if (r.token("Nothing")) {
            v.reset();
            return true;
        }
        T inner{};
        if (!r.token("Just") || !readValue(r, inner)) return false;
        v = std::move(inner);
        return true;
    }
    static std::string name() { return "Maybe " + Notation<T>::name(); }
};

// The map text form: "fromList " and the pairs in ascending name order. A
// name given twice when reading keeps its last value.
template <class K, class V>
struct Notation<std::map<K, V>> {
    static void write(std::string& out, const std::map<K, V>& v) {
        out += "fromList [";
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) out += ',';
            first = false;
            out += '(';
            writeValue(out, key);
            out += ',';
            writeValue(out, value);
            out += ')';
        }
        out += ']';
    }
    static bool read(NotationReader& r, std::map<K, V>& v) {
        std::vector<std::pair<K, V>> pairs;
        if (!r.token("fromList") || !readValue(r, pairs)) return false;
        v.clear();
        for (auto& [key, value] : pairs) v.insert_or_assign(std::move(key), std::move(value));
        return true;
    }
    static std::string name() { return "Map " + Notation<K>::name() + " " + Notation<V>::name(); }
};

}  // namespace wendgate
