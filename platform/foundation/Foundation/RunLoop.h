#pragma once
// The run loop of a thread: it sleeps in the kernel until the next timer is due or a registered file
// descriptor becomes readable, then runs what is due. Every callout runs inside its own autorelease pool.

#include "Ref.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class NSTimer;

namespace ns {

// Why a run loop's timers may be held, each a bit of a set (see TimerHold): the program rests, nobody
// seeing what its timers would draw (see appkit's Resting), or a window system's connection catches up with
// a flood of events before a timer's frame may make a round trip (see X11Connection).
enum class Hold : unsigned { rest = 1u << 0, flood = 1u << 1 };
// A set of them: what a timer waits out (NSTimer::setWaitsOut).
enum class Holds : unsigned { none = 0, all = 3 /* every Hold */ };
constexpr Holds only(Hold hold) {
    return static_cast<Holds>(hold);
}
constexpr Holds operator|(Hold a, Hold b) {
    return static_cast<Holds>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(Holds holds, Hold hold) {
    return (static_cast<unsigned>(holds) & static_cast<unsigned>(hold)) != 0;
}

// Monotonic time in nanoseconds.
int64_t monotonicNow();

// Where a run loop gets its time from, and how long it may sleep. The loop reads nothing else for its
// timers and deadlines, so a test can put in a clock it steps.
class Clock {
public:
    static constexpr int64_t kForever = INT64_MAX;

    virtual ~Clock() = default;
    virtual int64_t now() = 0;
    // The loop has nothing to do before `deadline` (kForever: none) unless a descriptor wakes it: how
    // long to sleep in the kernel, in nanoseconds; -1 sleeps until a descriptor wakes it.
    virtual int64_t sleepFor(int64_t deadline) = 0;

protected:
    Clock() = default;
};

// The monotonic clock, which the programs run on.
Clock& monotonicClock();

class RunLoop {
public:
    using Callback = void (*)(void* context);

    // The calling thread's run loop.
    static RunLoop& current();

    // The loop's clock: the monotonic clock unless replaced; nullptr puts the monotonic clock back. The
    // clock must outlive its use, and timers already scheduled keep their grid in the old clock's time.
    void setClock(Clock* clock);
    int64_t now() { return _clock->now(); }

    // Runs until stop() is called (from a callout, or stopFromSignal()).
    void run();
    // Runs until stop() is called or `seconds` have passed. Returns whether it was stopped.
    bool runForSeconds(double seconds);
    // Asks the loop to return once the current callout has finished; asked while the loop is not
    // running, the next run returns at once.
    void stop();

    // Calls `callback` once, at the loop's next safe point: after the current callout has returned and
    // before the loop waits again. For what must not happen in the middle of a callout.
    void performAtSafePoint(Callback callback, void* context);

    // Readiness of `fd` for reading calls `callback`. One registration per descriptor, and at most
    // kMaxReaders; one more is refused with a log line.
    static constexpr std::size_t kMaxReaders = 15;
    void addReader(int fd, Callback callback, void* context);
    void removeReader(int fd);
    // Called before every sleep, e.g. to flush a connection or hand out events already queued.
    void addBeforeSleep(Callback callback, void* context);
    void removeBeforeSleep(Callback callback, void* context);
    // The loop's next wait looks at its descriptors and timers without sleeping. For a callout that
    // stopped with work left that its descriptor no longer shows (events already read into a queue):
    // what is due meanwhile gets its turn, then the callouts run again.
    void pollWithoutSleeping() { _pollOnly = true; }

    // Wakes the loop from a signal handler (async-signal-safe); it then calls the wake-up callback.
    void setWakeUpCallback(Callback callback, void* context);
    static void wakeUpFromSignal();

    // The bounded wait of a callout that cannot go on before something happens (a window that is not shown
    // until its window system answers, a frame that must be drawn before the next goes out): sleeps until
    // `fd` has something to read (-1: no descriptor), the loop is woken from a signal, or the loop's clock
    // (now()) reaches `deadline`, and runs nothing meanwhile; a deadline that has passed looks without
    // sleeping. A wake-up stays pending, for the loop to act on once the callout returns: a callout gives
    // up what it waits for when woken, so that a signal is acted on at once. A callout that waits, waits in
    // this.
    enum class Wait { Readable, WokenUp, TimedOut };
    Wait waitUntil(int64_t deadline, int fd = -1);

    // Timers; the loop keeps a reference to each scheduled timer until it is invalidated.
    void addTimer(NSTimer* timer);
    void removeTimer(NSTimer* timer);
    // Whether the timers that wait out `hold` are put off: while a hold for that reason is taken (a
    // TimerHold lives), none of them fires and none wakes the loop; descriptors, signals, safe points and
    // the timers that do not wait it out go on. Once the last hold a timer waits out is released, the timer
    // fires once if it fell due meanwhile, and its grid stays as it was.
    bool held(Hold hold) const { return _holds[index(hold)] > 0; }
    // The timer whose fire is running now, or nullptr: what a callout was called for.
    NSTimer* firingTimer() const { return _firing; }
    // Moves `timer`'s phase by `nanoseconds` (later when positive), never its interval: its fires stay
    // on a grid, the grid moved.
    void moveTimerPhase(NSTimer* timer, int64_t nanoseconds);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    friend class TimerHold;

    static constexpr int index(Hold hold) { return hold == Hold::rest ? 0 : 1; }
    bool heldBack(const NSTimer& timer) const;
    RunLoop();
    ~RunLoop();
    bool runUntil(int64_t deadline);
    void waitForWork(int64_t deadline);
    void fireDueTimers();

    struct Reader {
        int fd;
        Callback callback;
        void* context;
    };
    struct Hook {
        Callback callback;
        void* context;
    };

    Clock* _clock;
    std::vector<Ref<NSTimer>> _timers;
    std::vector<Reader> _readers;
    std::vector<Hook> _beforeSleep;
    std::vector<Hook> _atSafePoint;
    Hook _wakeUp{};
    int _wakeFd;
    bool _stopRequested = false;
    bool _pollOnly = false;
    int _holds[2] = {}; // TimerHolds alive, by reason
    NSTimer* _firing = nullptr;
};

// A hold on a run loop's timers for `reason`, taken for as long as it lives: the timers that wait it out
// are put off until it and every other hold they wait out are released.
class TimerHold {
public:
    explicit TimerHold(Hold reason, RunLoop& loop = RunLoop::current()) : _loop(loop), _reason(reason) {
        ++_loop._holds[RunLoop::index(_reason)];
    }
    ~TimerHold() { --_loop._holds[RunLoop::index(_reason)]; }
    TimerHold(const TimerHold&) = delete;
    TimerHold& operator=(const TimerHold&) = delete;

private:
    RunLoop& _loop;
    Hold _reason;
};

} // namespace ns
