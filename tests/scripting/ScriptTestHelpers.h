#pragma once
// Reading script outcomes and console output in the script host's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "scripting/ScriptFailure.h"

namespace wendgate::testing {

template <class T>
const T& successOf(const ScriptOutcome<T>& outcome) {
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome))
        ADD_FAILURE() << "script failed: " << failure->message << "\n" << failure->traceback;
    static const T none{};
    return std::holds_alternative<T>(outcome) ? std::get<T>(outcome) : none;
}

template <class T>
ScriptFailure failureOf(const ScriptOutcome<T>& outcome) {
    if (const auto* failure = std::get_if<ScriptFailure>(&outcome)) return *failure;
    ADD_FAILURE() << "the script succeeded";
    return {};
}

// One result of a script: a string, a number, or a value of another type.
inline ScriptResult text(std::string bytes) { return {std::move(bytes), "string"}; }
inline ScriptResult number(std::string bytes) { return {std::move(bytes), "number"}; }
inline ScriptResult other(std::string type) { return {std::nullopt, std::move(type)}; }

// The results of a script that returned these strings.
inline ScriptResults texts(std::initializer_list<std::string> values) {
    ScriptResults results;
    for (const auto& value : values) results.push_back(text(value));
    return results;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The labels of lua-log lines, without their "[    t.tms] " durations.
inline std::vector<std::string> logLabels(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.size() > 13 ? line.substr(13) : line);
    return out;
}

// Waits, with a generous limit for a loaded machine, until the condition
// holds.
template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool waitForFile(const std::string& path) {
    return eventually([&] { return std::filesystem::exists(path); });
}

}  // namespace wendgate::testing
