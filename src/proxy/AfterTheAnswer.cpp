/*
 * Lets code deep inside a job leave work for the end of the answer. A thread-local pointer names
 * the innermost live object, so the static defer and handOff need no argument. Exceptions from a
 * piece are swallowed, so one failure does not stop the pieces after it.
 */
#include "proxy/AfterTheAnswer.h"

#include <memory>
#include <utility>

#include "base/Threads.h"

namespace wendgate {
namespace {

thread_local AfterTheAnswer* answering = nullptr;

}  // namespace

AfterTheAnswer::AfterTheAnswer() : outer_(answering) { answering = this; }

AfterTheAnswer::~AfterTheAnswer() { runNow(); }

void AfterTheAnswer::runNow() {
    if (installed_) {
        // Unregistered before the pieces run, so a piece that calls defer reaches the outer object
        // or is refused, instead of adding to a list already taken.
        answering = outer_;
        installed_ = false;
    }
    std::vector<std::function<void()>> work = std::move(work_);
    work_.clear();
    for (auto& piece : work) {
        try {
            piece();
        } catch (...) {
            // Each piece reports its own failures.
        }
    }
}

bool AfterTheAnswer::defer(std::function<void()>& work) {
    if (!answering) return false;
    answering->work_.push_back(std::move(work));
    return true;
}

void AfterTheAnswer::handOff() {
    if (!answering) return;
    std::vector<std::function<void()>> work = std::move(answering->work_);
    answering->work_.clear();
    for (auto& piece : work) {
        // Shared ownership keeps the piece alive here when the thread cannot start, so the
        // fallback below can still run it.
        auto held = std::make_shared<std::function<void()>>(std::move(piece));
        try {
            KoL::forkThread([held] { (*held)(); });
        } catch (...) {
            // No thread to spare: it runs here, before the wait.
            try {
                (*held)();
            } catch (...) {
            }
        }
    }
}

}  // namespace wendgate
