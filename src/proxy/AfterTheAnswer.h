#pragma once
// Work a connection thread does once its answer is written. A page's row
// waits there for the status after the page: neither the answer nor a
// thread of its own waits for it then. A thread that writes no answer
// leaves the work to its caller. A thread that waits for a script's run on
// another thread lends that thread its place: the run's page loads are kept
// as the waiting thread's own.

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
    // Starts the body in a thread of its own (startThread) where defer and
    // handOff act on what this thread keeps, for work this thread waits for:
    // once the answer is out, that thread's work goes to its callers again.
    static void startLending(std::function<void()> body);

private:
    // What one answer keeps; shared with the threads it is lent to.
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
