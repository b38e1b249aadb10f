#pragma once
// The five facts of the character's api.php status that the system relies
// on. Each is extracted on its own: a fact that could not be extracted fails
// only when it is read, so the others stay usable.

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "base/ApiStatus.h"

namespace KoL {

template <class T>
class ApiField {
public:
    ApiField() : value_(std::exception_ptr{}) {}
    static ApiField of(T value) {
        ApiField f;
        f.value_ = std::move(value);
        return f;
    }
    static ApiField failed(std::exception_ptr failure) {
        ApiField f;
        f.value_ = std::move(failure);
        return f;
    }
    const T& get() const {
        if (auto* failure = std::get_if<std::exception_ptr>(&value_)) std::rethrow_exception(*failure);
        return std::get<T>(value_);
    }

private:
    std::variant<T, std::exception_ptr> value_;
};

class ApiInfo {
public:
    // From the parsed api.php status-and-inventory reply.
    static ApiInfo fromStatus(const ApiStatus& status);

    const std::string& apiCharName() const { return charName_.get(); }
    std::int64_t apiTurnsPlayed() const { return turnsPlayed_.get(); }
    std::int64_t apiAscension() const { return ascension_.get(); }
    std::int64_t apiDaysThisRun() const { return daysThisRun_.get(); }
    const std::string& apiPwd() const { return pwd_.get(); }

private:
    ApiField<std::string> charName_;
    ApiField<std::int64_t> turnsPlayed_;
    ApiField<std::int64_t> ascension_;
    ApiField<std::int64_t> daysThisRun_;
    ApiField<std::string> pwd_;
};

}  // namespace KoL
