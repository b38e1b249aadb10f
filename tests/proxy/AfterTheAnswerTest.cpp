// Work kept for after an answer, as seen from a thread the answering thread
// lends its place to (the thread of a script's run it waits for).

#include "proxy/AfterTheAnswer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendgate {
namespace {

class Ran {
public:
    std::function<void()> piece(const std::string& name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
        };
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// Runs the body in a thread lent this thread's place and waits for it.
template <class Body>
auto onLentThread(Body body) {
    auto done = std::make_shared<std::promise<decltype(body())>>();
    auto result = done->get_future();
    AfterTheAnswer::startLending([done, body] { done->set_value(body()); });
    return result.get();
}

TEST(AfterTheAnswer, AThreadLentTheAnswersPlaceKeepsItsWorkThereUntilTheAnswerIsOut) {
    Ran ran;
    {
        AfterTheAnswer answering;
        std::function<void()> kept = ran.piece("kept here");
        ASSERT_TRUE(AfterTheAnswer::defer(kept));
        // Lent on, as a script's run lends it to a page load's processing.
        EXPECT_TRUE(onLentThread([&] {
            return onLentThread([&] {
                std::function<void()> work = ran.piece("kept by the lent thread");
                return AfterTheAnswer::defer(work);
            });
        }));
        EXPECT_TRUE(ran.names().empty());
        answering.runNow();
        EXPECT_EQ(ran.names(), (std::vector<std::string>{"kept here", "kept by the lent thread"}));

        // Once the answer is out the lent thread keeps nothing.
        EXPECT_FALSE(onLentThread([&] {
            std::function<void()> work = ran.piece("late");
            return AfterTheAnswer::defer(work);
        }));
    }
    // Nor when the lending thread writes no answer.
    EXPECT_FALSE(onLentThread([&] {
        std::function<void()> work = ran.piece("none");
        return AfterTheAnswer::defer(work);
    }));
}

TEST(AfterTheAnswer, AThreadLentTheAnswersPlaceHandsOnWhatItKeeps) {
    Ran ran;
    AfterTheAnswer answering;
    std::function<void()> kept = ran.piece("kept");
    ASSERT_TRUE(AfterTheAnswer::defer(kept));
    onLentThread([] {
        AfterTheAnswer::handOff();
        return 0;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.names().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.names(), std::vector<std::string>{"kept"}) << "not handed on";
}

}  // namespace
}  // namespace wendgate
