/*
 * Parses JSON text into a tree of JsonValues and writes such a tree back as compact text.
 * JsonValue::parse runs the library's event parser over a JsonBuilder, which keeps a stack of
 * unfinished containers and attaches each finished value to the one above it. Writing goes the
 * other way, by recursion through dumpValue. A thread-local pointer links parse to the innermost
 * JsonParseCount, if there is one.
 */
#include "base/Json.h"

#include <nlohmann/json.hpp>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace KoL {

// Builds JsonValues from the parser's events; members stay in document order.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Set when a value is finished with no container open, which is the document's outermost
    // value.
    std::optional<JsonValue> result;

    bool null() override { return add(JsonValue()); }
    bool boolean(bool value) override { return add(JsonValue::boolean(value)); }
    bool number_integer(number_integer_t value) override { return add(JsonValue::integer(value)); }
    // The parser reports non-negative integers here and negative ones through number_integer.
    // Keeping them unsigned preserves values above the signed maximum.
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.kind_ = JsonValue::Kind::Number;
        v.number_ = static_cast<std::uint64_t>(value);
        return add(std::move(v));
    }
    // The source text is kept beside the double so that 1.10 is written back as 1.10, not 1.1.
    // Integers too large for 64 bits also arrive here and keep their digits this way.
    bool number_float(number_float_t value, const string_t& written) override {
        JsonValue v = JsonValue::number(value);
        v.numberWritten_ = written;
        return add(std::move(v));
    }
    bool string(string_t& value) override { return add(JsonValue::string(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::object()); }
    // The name waits in the innermost object's slot until add receives the value that belongs to
    // it.
    bool key(string_t& name) override {
        keys_.back() = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Deeper documents are refused rather than risking the stack when they
    // are written or destroyed.
    static constexpr std::size_t maxDepth = 512;
    // Grows and shrinks in step with keys_: each open container has one slot there, which stays
    // unused for an array.
    std::vector<JsonValue> open_;
    std::vector<std::string> keys_;

    bool add(JsonValue value) {
        if (open_.empty()) {
            result = std::move(value);
            return true;
        }
        // This reference is valid only until open_ changes, so the value is attached at once.
        JsonValue& parent = open_.back();
        if (parent.kind_ == JsonValue::Kind::Object) parent.members_.emplace_back(std::move(keys_.back()), std::move(value));
        else parent.elements_.push_back(std::move(value));
        return true;
    }
    bool open(JsonValue container) {
        // With 512 containers open, the next one is refused; returning false stops the parser and
        // makes parse return nothing.
        if (open_.size() >= maxDepth) return false;
        open_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }
    bool close() {
        // The container must leave the stack before add runs, so that add finds its parent on top,
        // or an empty stack for the outermost value.
        JsonValue done = std::move(open_.back());
        open_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }
};

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = value;
    return v;
}

JsonValue JsonValue::integer(std::int64_t value) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.number_ = value;
    return v;
}

JsonValue JsonValue::number(double value) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.number_ = value;
    return v;
}

JsonValue JsonValue::string(std::string value) {
    JsonValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(value);
    return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> elements) {
    JsonValue v;
    v.kind_ = Kind::Array;
    v.elements_ = std::move(elements);
    return v;
}

JsonValue JsonValue::object(std::vector<Member> members) {
    JsonValue v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

namespace {
// Null while no counter lives on this thread. Being per thread, it needs no lock.
thread_local JsonParseCount* parseCount = nullptr;
}

// Remembers the counter it displaces, and the destructor puts that one back, so counters must be
// destroyed in the reverse order of their creation.
JsonParseCount::JsonParseCount() : outer_(parseCount) { parseCount = this; }

JsonParseCount::~JsonParseCount() { parseCount = outer_; }

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
    // Counted before parsing, so a text that turns out to be invalid counts too.
    if (parseCount) ++parseCount->parses_;
    JsonBuilder builder;
    bool ok = false;
    try {
        // The last argument asks for strict parsing: anything but white space after the value
        // makes the text invalid.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    return std::move(builder.result);
}

double JsonValue::asDouble() const {
    // A value that is not a number still holds the initial zero and gives 0.
    return std::visit([](auto n) { return static_cast<double>(n); }, number_);
}

std::optional<std::int64_t> JsonValue::asRoundedInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&number_)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&number_)) {
        // Values above the signed maximum would turn negative in the cast below.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(*u);
    }
    // Ties go to the even side: 2.5 gives 2 and 3.5 gives 4.
    double d = std::get<double>(number_);
    if (!std::isfinite(d)) return std::nullopt;
    // The default rounding mode rounds halves to the even neighbour.
    double rounded = std::nearbyint(d);
    // Both limits are 2^63 in size. The lower one is itself a valid integer, while the upper one
    // is already one too large, hence the different comparisons.
    if (rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string JsonValue::numberText() const {
    if (auto* i = std::get_if<std::int64_t>(&number_)) return std::to_string(*i);
    if (auto* u = std::get_if<std::uint64_t>(&number_)) return std::to_string(*u);
    if (!numberWritten_.empty()) return numberWritten_;
    // Only computed doubles get here. The library picks a short form that reads back as the same
    // double, and writes null for infinities and NaN.
    return nlohmann::json(std::get<double>(number_)).dump();
}

const JsonValue* JsonValue::find(std::string_view name) const {
    // A linear scan in document order makes the first of several equal names win. The returned
    // pointer lasts only until the members change.
    for (const auto& [key, value] : members_)
        if (key == name) return &value;
    return nullptr;
}

void JsonValue::eraseMembers(std::string_view name) {
    // Removing just the first match would let find reveal a later duplicate.
    std::erase_if(members_, [&](const Member& m) { return m.first == name; });
}

namespace {

void dumpString(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters in the test below.
        auto code = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (code < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void dumpValue(std::string& out, const JsonValue& v);

}  // namespace

std::string JsonValue::dump() const {
    std::string out;
    dumpValue(out, *this);
    return out;
}

namespace {

// Recurses once per nesting level. Parsed values are limited by the builder's maxDepth, but values
// put together through the factories have no such limit.
void dumpValue(std::string& out, const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::Null: out += "null"; return;
        case JsonValue::Kind::Boolean: out += v.asBoolean() ? "true" : "false"; return;
        case JsonValue::Kind::Number: out += v.numberText(); return;
        case JsonValue::Kind::String: dumpString(out, v.asString()); return;
        case JsonValue::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& element : v.elements()) {
                if (!first) out += ',';
                first = false;
                dumpValue(out, element);
            }
            out += ']';
            return;
        }
        case JsonValue::Kind::Object: {
            out += '{';
            bool first = true;
            // Members go out in stored order with repeats included, so a parsed object keeps its
            // layout apart from white space.
            for (const auto& [key, value] : v.members()) {
                if (!first) out += ',';
                first = false;
                dumpString(out, key);
                out += ':';
                dumpValue(out, value);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace
}  // namespace KoL
