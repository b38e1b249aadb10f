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
//   name()             the type's name in messages.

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

// A cursor over the text being read. Parsers move `pos` forward and leave it
// where it was when they fail (callers restore it).
struct NotationReader {
    std::string_view text;
    std::size_t pos = 0;

    void skipSpace();
    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    // Skips white space, then consumes `token` when it comes next.
    bool token(std::string_view token);
    bool readQuoted(std::string& out);
    bool readInteger(std::int64_t& out);
    bool readUtcTime(UtcTime& out);
};

template <class T>
struct Notation;

// Reads one value, allowing any number of parentheses around it.
template <class T>
bool readValue(NotationReader& r, T& out) {
    std::size_t start = r.pos;
    r.skipSpace();
    if (Notation<T>::read(r, out)) return true;
    r.pos = start;
    if (r.token("(") && readValue(r, out) && r.token(")")) return true;
    r.pos = start;
    return false;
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
        if (!r.token("[")) return false;
        v.clear();
        if (r.token("]")) return true;
        do {
            T element{};
            if (!readValue(r, element)) return false;
            v.push_back(std::move(element));
        } while (r.token(","));
        return r.token("]");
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
    static bool read(NotationReader& r, std::tuple<Ts...>& v) {
        if (!r.token("(")) return false;
        bool ok = std::apply(
            [&](auto&... elements) {
                bool first = true;
                return ((( first ? (first = false, true) : r.token(",")) && readValue(r, elements)) && ...);
            },
            v);
        return ok && r.token(")");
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
    static bool read(NotationReader& r, std::pair<A, B>& v) {
        return r.token("(") && readValue(r, v.first) && r.token(",") && readValue(r, v.second) && r.token(")");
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
        std::size_t start = r.pos;
        if (r.token("Nothing")) {
            v.reset();
            return true;
        }
        if (r.token("Just")) {
            T inner{};
            if (readValue(r, inner)) {
                v = std::move(inner);
                return true;
            }
        }
        r.pos = start;
        return false;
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
