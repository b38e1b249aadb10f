#pragma once
// Steps that a CPU limit may fail to stop, run on the thread that needs
// them, and what that thread owes others while they run. A count hook stops
// a script past its CPU limit only while Lua code runs with hooks on: inside
// a C function (a pattern that backtracks) or a finaliser nothing stops it,
// and no thread can be made to leave such code. So one watchdog thread looks
// at the CPU clock of every thread inside a watched step, a few times a
// second and only while some step runs; a thread whose outermost step has
// spent its limit and a grace is given up: it never goes on with its work.
// What it owed others is taken over on another thread instead, from the
// innermost piece outwards: each `Owed` piece of its work (a result slot
// somebody waits for, a turn, a browser connection) says how to settle it
// without the thread, given what the pieces inside it came to. Should the
// given-up thread ever come back from its step, it stops for good where it
// next touches a step or an owed piece, so it never settles twice what was
// taken over; nor does it unwind, so what its frames hold (the step's Lua
// state among it) stays for the take-over to read.
//
// A thread is given up only while its innermost piece is a step: the work
// between steps is host code, which ends; a thread past its limit there is
// given up as it enters its next step or comes back to one. Entering or
// leaving a piece costs an uncontended lock, and the first step after a
// quiet spell a wake-up of the watchdog; time spent blocked does not count.

#include <any>
#include <chrono>
#include <cstdint>
#include <utility>

namespace KoL {

// CPU time a step may spend past its limit before it is given up: a limit
// that can stop it does so well within it.
inline constexpr std::chrono::milliseconds givingUpGrace{2000};

// What the pieces of a given-up thread's work hand outwards while they are
// taken over: each reads what the pieces inside it came to (empty for the
// innermost, or a value of a type its callee's layer names) and leaves what
// it comes to itself for its caller's piece.
struct TakeOver {
    std::any outcome;
};

class WatchedPiece {
public:
    WatchedPiece(const WatchedPiece&) = delete;
    WatchedPiece& operator=(const WatchedPiece&) = delete;

protected:
    using Settle = void (*)(WatchedPiece&, TakeOver&);
    // A step (watched only under a limit, cpuSeconds > 0) or an owed piece.
    WatchedPiece(bool step, double cpuSeconds, std::chrono::nanoseconds grace, Settle settle);
    ~WatchedPiece() = default;
    // Enters the piece in this thread's pieces, once what settles it is
    // there; where the thread was given up it stops here for good instead.
    void enter();
    // Leaves it, or stops for good as enter does.
    void leave();

private:
    friend struct WatchedThread;
    friend struct StepWatchdog;
    // Runs the settle of each piece from the innermost outwards.
    static void settleFrom(WatchedPiece* innermost);
    // settleFrom on a thread of its own: settling may wait (for a database,
    // a browser).
    static void takeOverFrom(WatchedPiece* innermost);
    // This thread gave itself up (past its limit as it came to a step): the
    // take-over, then it stops for good.
    [[noreturn]] static void takeOverAndStay(WatchedPiece* innermost);

    WatchedPiece* outer_ = nullptr;
    const bool step_;
    const bool watched_;  // entered in its thread's pieces
    const std::int64_t allowedNs_;
    const Settle settle_;
};

// A piece that holds what settles it.
template <class F>
class SettledBy : public WatchedPiece {
public:
    ~SettledBy() { leave(); }

protected:
    SettledBy(bool step, double cpuSeconds, std::chrono::nanoseconds grace, F settle)
        : WatchedPiece(step, cpuSeconds, grace, &run), settle_(std::move(settle)) {
        enter();
    }

private:
    static void run(WatchedPiece& piece, TakeOver& takeOver) { static_cast<SettledBy&>(piece).settle_(takeOver); }
    F settle_;
};

// A piece of the thread's work that others wait for. If the thread is given
// up inside it, settle(TakeOver&) runs on another thread, after the pieces
// inside it and before those around it. It may use what the thread's frames
// hold, which the thread never touches again. The thread is never given up
// while this is its innermost piece.
template <class F>
class Owed : public SettledBy<F> {
public:
    explicit Owed(F settle) : SettledBy<F>(false, 0, {}, std::move(settle)) {}
};

// Host work that takes what it then hands on (a place in an order, a
// claim): a thread is never given up inside it, only before or after it.
struct SettlesNothing {
    void operator()(TakeOver&) const {}
};
class WholeWork : public Owed<SettlesNothing> {
public:
    WholeWork() : Owed(SettlesNothing{}) {}
};

// A step watched for CPU time from its start, with the steps it runs in
// turn; settle runs as for Owed. Without a limit (0) nothing is watched:
// the step is never given up, the pieces inside it still may be.
template <class F>
class WatchedStep : public SettledBy<F> {
public:
    WatchedStep(double cpuSeconds, F settle, std::chrono::nanoseconds grace = givingUpGrace)
        : SettledBy<F>(true, cpuSeconds, grace, std::move(settle)) {}
};

// How often the watchdog looks while a step runs; a thread is given up
// within two looks of spending its limit and grace.
inline constexpr std::chrono::milliseconds watchdogLookEvery{100};

}  // namespace KoL
