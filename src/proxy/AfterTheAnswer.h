#pragma once
// Work a connection thread does once its answer is written. A page's row
// waits there for the status after the page: neither the answer nor a
// thread of its own waits for it then. A thread that writes no answer
// leaves the work to its caller. The answer of a thread given up in a
// script's step (WatchedSteps.h) goes out from the take-over's thread,
// which runs the kept work there.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wendgate {

class AfterTheAnswer {
public:
    // This thread is writing an answer until runNow.
    AfterTheAnswer();
    // Runs what is still kept (also when the answer failed).
    ~AfterTheAnswer();
    AfterTheAnswer(const AfterTheAnswer&) = delete;
    AfterTheAnswer& operator=(const AfterTheAnswer&) = delete;

    // The answer is out: runs the kept work in order; later work goes to the
    // callers again.
    void runNow();

    // Keeps the work (moving it in) for after the answer this thread is
    // writing; false, and the work left as it was, when it writes none.
    static bool defer(std::function<void()>& work);
    // Hands what this thread keeps to a thread of its own each, at once: for
    // a thread about to wait for something that work may hold up (a page
    // load waiting for the rows before it).
    static void handOff();
    // As runNow, on another thread than the one this was made on, which was
    // given up: what it keeps later goes to threads of its own.
    void runNowElsewhere();

private:
    // What one answer keeps; a given-up thread may still add to it while
    // another runs it.
    struct Kept {
        std::mutex mutex;
        std::vector<std::function<void()>> work;
        bool open = true;  // until the answer is out
    };
    static thread_local std::shared_ptr<Kept> answering_;

    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
    std::shared_ptr<Kept> outer_;
    bool installed_ = true;
};

}  // namespace wendgate
