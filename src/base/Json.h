#pragma once
// A JSON value that keeps every object member in document order, repeated
// names included, so that "the first member wins" and "drop every member of
// that name" both hold. Strings hold their UTF-8 bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace KoL {

class JsonValue {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;  // null
    static JsonValue boolean(bool value);
    static JsonValue integer(std::int64_t value);
    static JsonValue number(double value);
    static JsonValue string(std::string value);
    static JsonValue array(std::vector<JsonValue> elements = {});
    static JsonValue object(std::vector<Member> members = {});

    // Parses a whole JSON text; nothing when it is not valid JSON.
    static std::optional<JsonValue> parse(std::string_view text);
    // Compact JSON text; strings are written as their bytes with the
    // escapes JSON requires.
    std::string dump() const;

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isBoolean() const { return kind_ == Kind::Boolean; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isObject() const { return kind_ == Kind::Object; }

    bool asBoolean() const { return boolean_; }
    // The number as a double (integers above 2^53 lose precision).
    double asDouble() const;
    // The number rounded to the nearest integer, halves to the even one;
    // nothing when it does not fit.
    std::optional<std::int64_t> asRoundedInteger() const;
    const std::string& asString() const { return text_; }
    // The number in JSON notation, exactly as it was read when it was read.
    std::string numberText() const;
    const std::vector<JsonValue>& elements() const { return elements_; }
    std::vector<JsonValue>& elements() { return elements_; }
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }

    // The first member of that name, or null when there is none.
    const JsonValue* find(std::string_view name) const;
    void eraseMembers(std::string_view name);

    bool operator==(const JsonValue&) const = default;

private:
    friend class JsonBuilder;
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    // A number keeps its exact form: a signed or unsigned integer, or a
    // double with the text it was written as (empty when computed).
    std::variant<std::int64_t, std::uint64_t, double> number_{std::int64_t{0}};
    std::string numberWritten_;  // the written form of a parsed double
    std::string text_;           // string value
    std::vector<JsonValue> elements_;
    std::vector<Member> members_;
};

// Counts the texts that JsonValue::parse reads on the thread that made it,
// while it lives: for a test that a text is decoded once however often its
// value is read. Counters nest; the innermost counts.
class JsonParseCount {
public:
    JsonParseCount();
    ~JsonParseCount();
    JsonParseCount(const JsonParseCount&) = delete;
    JsonParseCount& operator=(const JsonParseCount&) = delete;

    int parses() const { return parses_; }

private:
    friend class JsonValue;
    int parses_ = 0;
    JsonParseCount* outer_;
};

}  // namespace KoL
