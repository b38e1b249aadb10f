#pragma once
// Work a connection thread does once its answer is written. A page's row
// waits there for the status after the page: neither the answer nor a
// thread of its own waits for it then. A thread that writes no answer
// leaves the work to its caller.

#include <functional>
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

private:
    std::vector<std::function<void()>> work_;
    AfterTheAnswer* outer_;
    bool installed_ = true;
};

}  // namespace wendgate
