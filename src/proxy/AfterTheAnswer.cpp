/*
 * Queues closures per answer in a shared block that a thread-local pointer makes reachable from
 * static calls. Closing and emptying the block happen under one lock, so a closure is either in
 * the batch taken or refused by defer.
 */
#include "proxy/AfterTheAnswer.h"

#include <utility>

#include "base/Threads.h"

namespace wendgate {

thread_local std::shared_ptr<AfterTheAnswer::Kept> AfterTheAnswer::answering_;

// kept_ is declared before outer_, so it already exists here; outer_ saves the enclosing answer's
// block for nesting.
AfterTheAnswer::AfterTheAnswer() : outer_(std::exchange(answering_, kept_)) {}

AfterTheAnswer::~AfterTheAnswer() { runNow(); }

void AfterTheAnswer::runNow() {
    // Restores the pointer once; the destructor's repeat call then finds no work.
    if (installed_) {
        answering_ = outer_;
        installed_ = false;
    }
    runNowElsewhere();
}

void AfterTheAnswer::runNowElsewhere() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(kept_->mutex);
        kept_->open = false;
        work = std::move(kept_->work);
        kept_->work.clear();
    }
    // Runs unlocked, so a piece may call defer without deadlock.
    for (auto& piece : work) {
        try {
            piece();
        } catch (...) {
            // Each piece reports its own failures.
        }
    }
}

bool AfterTheAnswer::defer(std::function<void()>& work) {
    if (!answering_) return false;
    std::lock_guard lock(answering_->mutex);
    if (!answering_->open) return false;
    answering_->work.push_back(std::move(work));
    return true;
}

void AfterTheAnswer::handOff() {
    if (!answering_) return;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(answering_->mutex);
        work = std::move(answering_->work);
        answering_->work.clear();
    }
    for (auto& piece : work) {
        // Shared ownership keeps the closure callable here if forkThread throws.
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
