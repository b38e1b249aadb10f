// Work kept for after an answer when another thread writes the answer.

#include "proxy/AfterTheAnswer.h"

#include <gtest/gtest.h>

#include <functional>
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

// A thread given up in a script's step writes no answer: the take-over's
// thread writes it and runs the kept rows there.
TEST(AfterTheAnswer, AnAnswerWrittenByAnotherThreadRunsTheKeptWorkThereAndLaterWorkIsNotKept) {
    Ran ran;
    AfterTheAnswer answering;
    std::function<void()> kept = ran.piece("kept");
    ASSERT_TRUE(AfterTheAnswer::defer(kept));
    std::thread([&] { answering.runNowElsewhere(); }).join();
    EXPECT_EQ(ran.names(), std::vector<std::string>{"kept"});
    // What this thread would keep now would wait for an answer that is out.
    std::function<void()> late = ran.piece("late");
    EXPECT_FALSE(AfterTheAnswer::defer(late));
    EXPECT_TRUE(late) << "left to the caller";
}

}  // namespace
}  // namespace wendgate
