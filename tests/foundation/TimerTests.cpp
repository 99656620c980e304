// Timers on the run loop: the fire grid, late fires, putting off, invalidation, each callout's pool, and
// how the loop sleeps between fires and what it runs before it sleeps. They run the loop on a clock they
// step, so they never depend on how fast the machine is. The run loop's descriptors, stops and wake-ups:
// RunLoopTests.

#include "SteppedClock.h"

#include <Foundation/Foundation.h>
#include <Foundation/RunLoop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::SteppedClock;

constexpr int64_t kMs = 1000000;

SteppedClock* gClock = nullptr;

class Recorder : public NSObject {
    NS_OBJECT(Recorder, NSObject)

public:
    void tick(NSTimer* timer) {
        _fireTimes.push_back(gClock->now());
        _lastTimer = timer;
        _poolDepths.push_back(ns::autoreleasePoolDepth());
        NSString::stringWithFormat("%d", 1); // autoreleased into the callout's pool
        if (_lateOnFire > 0 && static_cast<int>(_fireTimes.size()) == _lateOnFire)
            gClock->advance(_lateBy);
        gClock->advance(_workPerFire);
        if (_invalidateOnFire > 0 && static_cast<int>(_fireTimes.size()) == _invalidateOnFire)
            timer->invalidate();
        if (_stopAfter > 0 && static_cast<int>(_fireTimes.size()) >= _stopAfter)
            ns::RunLoop::current().stop();
        if (_putOffOnFire > 0 && static_cast<int>(_fireTimes.size()) == _putOffOnFire)
            _hold.emplace(ns::Hold::rest);
    }

    std::vector<int64_t> _fireTimes;
    std::vector<std::size_t> _poolDepths;
    NSTimer* _lastTimer;
    int _lateOnFire; // this fire takes _lateBy
    int64_t _lateBy;
    int64_t _workPerFire; // every fire takes this long
    int _invalidateOnFire;
    int _stopAfter;
    int _putOffOnFire;
    std::optional<ns::TimerHold> _hold; // taken on fire _putOffOnFire
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClock = &_clock;
        ns::RunLoop::current().setClock(&_clock);
        _pool = NSAutoreleasePool::alloc()->init();
        _recorder = Recorder::alloc()->init();
    }
    void TearDown() override {
        release(_recorder);
        _pool->drain();
        ns::RunLoop::current().setClock(nullptr);
        gClock = nullptr;
    }
    // Runs the loop for `seconds` of the stepped clock: the loop jumps to each deadline, so no real time
    // passes and the machine's speed decides nothing. Returns whether a callout stopped it.
    bool runSteppedSeconds(double seconds) { return ns::RunLoop::current().runForSeconds(seconds); }

    SteppedClock _clock;
    NSAutoreleasePool* _pool = nullptr;
    Recorder* _recorder = nullptr;
};

TEST_F(TimerTest, RepeatingTimerFiresOnAFixedGridWithoutDrift) {
    const int64_t start = _clock.now();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.005, _recorder, &Recorder::tick, nil, YES);
    _recorder->_workPerFire = 1300000; // each fire takes 1.3 ms: rescheduling from "now" would drift
    _recorder->_stopAfter = 60;
    ns::RunLoop::current().run();
    ASSERT_EQ(_recorder->_fireTimes.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_EQ(_recorder->_fireTimes[i], start + static_cast<int64_t>(i + 1) * 5 * kMs) << i;
    EXPECT_EQ(timer->fireTime(), start + 61 * 5 * kMs);
    timer->invalidate();
}

TEST_F(TimerTest, ALateFireFiresOnceAndTheNextStaysOnTheGrid) {
    const int64_t start = _clock.now();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.010, _recorder, &Recorder::tick, nil, YES);
    _recorder->_lateOnFire = 2;
    _recorder->_lateBy = 45 * kMs; // fire 2, at 20 ms, runs until 65 ms: grid points 30 to 60 go by
    _recorder->_stopAfter = 4;
    ns::RunLoop::current().run();
    // One late fire at once, then the next grid point after it: no burst of catch-up fires.
    std::vector<int64_t> expected = {start + 10 * kMs, start + 20 * kMs, start + 65 * kMs, start + 70 * kMs};
    EXPECT_EQ(_recorder->_fireTimes, expected);
    timer->invalidate();
}

TEST_F(TimerTest, PutOffTimersNeitherFireNorWakeTheLoopAndFireOnceWhenTakenUp) {
    ns::RunLoop& loop = ns::RunLoop::current();
    const int64_t start = _clock.now();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.010, _recorder, &Recorder::tick, nil, YES);
    Recorder* other = Recorder::alloc()->init();
    NSTimer* second = NSTimer::scheduledTimerWithTimeInterval(0.010, other, &Recorder::tick, nil, YES);
    runSteppedSeconds(0.025);
    ASSERT_EQ(_recorder->_fireTimes.size(), 2u);
    std::optional<ns::TimerHold> hold(std::in_place, ns::Hold::rest);
    _clock._sleeps.clear();
    runSteppedSeconds(1.0);
    EXPECT_EQ(_recorder->_fireTimes.size(), 2u);
    EXPECT_EQ(other->_fireTimes.size(), 2u);
    EXPECT_EQ(_clock._sleeps, std::vector<int64_t>{start + 1025 * kMs}) << "only the run's end woke the loop";

    // Released at 1025 ms: each fires once at once, then on its grid again (1030 ms), with no burst.
    hold.reset();
    _recorder->_stopAfter = 4;
    loop.run();
    std::vector<int64_t> expected = {start + 10 * kMs, start + 20 * kMs, start + 1025 * kMs,
                                     start + 1030 * kMs};
    EXPECT_EQ(_recorder->_fireTimes, expected);
    EXPECT_EQ(other->_fireTimes.size(), 3u) << "the other timer fired once at 1025 ms, before the stop";

    // Put off from inside a fire: the other timer due in the same pass does not fire.
    _recorder->_stopAfter = 0;
    _recorder->_putOffOnFire = 5;
    runSteppedSeconds(0.02);
    EXPECT_EQ(_recorder->_fireTimes.size(), 5u);
    EXPECT_EQ(other->_fireTimes.size(), 4u)
        << "once more at 1030 ms (the fire the stop held back), not at 1040 ms";
    EXPECT_TRUE(loop.held(ns::Hold::rest));
    _recorder->_hold.reset();
    EXPECT_FALSE(loop.held(ns::Hold::rest));
    timer->invalidate();
    second->invalidate();
    release(other);
}

TEST_F(TimerTest, TimersHeldByTwoCallersWaitForBothToReleaseThem) {
    // Resting and a connection behind a flood hold the timers each for a reason of its own.
    ns::RunLoop& loop = ns::RunLoop::current();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.010, _recorder, &Recorder::tick, nil, YES);
    std::optional<ns::TimerHold> resting(std::in_place, ns::Hold::rest);
    std::optional<ns::TimerHold> behind(std::in_place, ns::Hold::flood);
    resting.reset(); // one of them is done
    runSteppedSeconds(0.1);
    EXPECT_TRUE(_recorder->_fireTimes.empty()) << "released while the other still held them";
    behind.reset();
    runSteppedSeconds(0.025);
    EXPECT_FALSE(_recorder->_fireTimes.empty());
    EXPECT_FALSE(loop.held(ns::Hold::rest));
    EXPECT_FALSE(loop.held(ns::Hold::flood));
    timer->invalidate();
}

TEST_F(TimerTest, EachTimerWaitsOutTheHoldsItSaysAndTheOthersFireAndWakeTheLoop) {
    // A program's timer waits out every hold; the platform's own timers say which they wait out (a
    // window's frame clock's alarm: none). One that a hold does not put off fires, and wakes the loop, as
    // if none were taken; a program's timer beside it stays put off.
    struct Case {
        const char* name;
        std::optional<ns::Holds> waitsOut; // none: as scheduled
        ns::Hold held;
        bool fires;
    };
    const Case cases[] = {
        {"a program's timer, while resting", std::nullopt, ns::Hold::rest, false},
        {"a program's timer, behind a flood", std::nullopt, ns::Hold::flood, false},
        {"one that waits out none, while resting", ns::Holds::none, ns::Hold::rest, true},
        {"one that waits out none, behind a flood", ns::Holds::none, ns::Hold::flood, true},
        {"one that waits out a rest, while resting", ns::only(ns::Hold::rest), ns::Hold::rest, false},
        {"one that waits out a rest, behind a flood", ns::only(ns::Hold::rest), ns::Hold::flood, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder* recorder = Recorder::alloc()->init();
        NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.010, recorder, &Recorder::tick, nil, YES);
        if (c.waitsOut)
            timer->setWaitsOut(*c.waitsOut);
        Recorder* program = Recorder::alloc()->init();
        NSTimer* programs =
            NSTimer::scheduledTimerWithTimeInterval(0.004, program, &Recorder::tick, nil, YES);
        ns::TimerHold hold(c.held);
        const int64_t start = _clock.now();
        _clock._sleeps.clear();
        runSteppedSeconds(0.035);
        if (c.fires) {
            EXPECT_EQ(recorder->_fireTimes,
                      (std::vector<int64_t>{start + 10 * kMs, start + 20 * kMs, start + 30 * kMs}));
            EXPECT_EQ(_clock._sleeps, (std::vector<int64_t>{start + 10 * kMs, start + 20 * kMs,
                                                            start + 30 * kMs, start + 35 * kMs}));
        } else {
            EXPECT_TRUE(recorder->_fireTimes.empty());
            EXPECT_EQ(_clock._sleeps, std::vector<int64_t>{start + 35 * kMs})
                << "only the run's end woke the loop";
        }
        EXPECT_TRUE(program->_fireTimes.empty()) << "a program's timer fired while held";
        timer->invalidate();
        programs->invalidate();
        release(recorder);
        release(program);
    }
}

// The bounded wait of a callout is on the loop's clock, as its timers are: a deadline in the loop's time
// is slept until as the loop's clock has it.
TEST_F(TimerTest, ABoundedWaitSleepsOnTheLoopsClock) {
    ns::RunLoop& loop = ns::RunLoop::current();
    const int64_t deadline = _clock.now() + 50 * kMs;
    _clock._sleeps.clear();
    EXPECT_EQ(loop.waitUntil(deadline), ns::RunLoop::Wait::TimedOut);
    EXPECT_EQ(_clock._sleeps, std::vector<int64_t>{deadline});
    EXPECT_EQ(_clock.now(), deadline);
}

TEST_F(TimerTest, InvalidateFromInsideItsOwnFireStopsItForGood) {
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, YES);
    _recorder->_invalidateOnFire = 3;
    runSteppedSeconds(0.05);
    EXPECT_EQ(_recorder->_fireTimes.size(), 3u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, ARepeatingTimerOwnedOnlyByTheLoopCanInvalidateItselfInItsFire) {
    NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, YES);
    _pool->drain(); // the timer's autoreleased reference goes: the loop's is the only one
    _pool = NSAutoreleasePool::alloc()->init();
    _recorder->_invalidateOnFire = 1;
    runSteppedSeconds(0.05); // the timer is freed during its own fire's return
    EXPECT_EQ(_recorder->_fireTimes.size(), 1u);
    EXPECT_EQ(_recorder->retainCount(), 1u) << "the timer let go of its target";
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndInvalidatesItself) {
    NSTimer* timer =
        retain(NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, NO));
    EXPECT_EQ(timer->timeInterval(), 0.0) << "a one-shot timer has no grid";
    runSteppedSeconds(0.03);
    EXPECT_EQ(_recorder->_fireTimes.size(), 1u);
    EXPECT_EQ(_recorder->_lastTimer, timer);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(timer->retainCount(), 2u); // ours and the pool's: the run loop let go of its own
    release(timer);
}

TEST_F(TimerTest, RunLoopKeepsAScheduledTimerAndItsTargetAliveUntilInvalidated) {
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, YES);
    _pool->drain(); // the timer's autoreleased reference goes
    _pool = NSAutoreleasePool::alloc()->init();
    EXPECT_EQ(timer->retainCount(), 1u);
    EXPECT_EQ(_recorder->retainCount(), 2u);
    _recorder->_stopAfter = 2;
    ns::RunLoop::current().run();
    EXPECT_EQ(_recorder->_fireTimes.size(), 2u);
    timer->invalidate(); // releases the timer, which lets go of its target
    EXPECT_EQ(_recorder->retainCount(), 1u);
}

TEST_F(TimerTest, TimerWithNilTargetKeepsFiringIntoNothing) {
    const int64_t start = _clock.now();
    Recorder* nothing = nil;
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.001, nothing, &Recorder::tick, nil, YES);
    runSteppedSeconds(0.02);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->fireTime(), start + 21 * kMs) << "it fired at every grid point up to 20 ms";
    timer->invalidate();
}

TEST_F(TimerTest, IntervalsThatAreNotPositiveOrNotFiniteAreMadeUsable) {
    struct Case {
        double interval;
        double used;       // the interval the timer keeps
        int64_t firstFire; // after the start; -1: never
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {.interval = 0.0,
         .used = 0.0001,
         .firstFire = 100000}, // raised to the shortest interval, so it cannot monopolise its loop
        {.interval = -1.0, .used = 0.0001, .firstFire = 100000},
        {.interval = std::nan(""), .used = 0.0001, .firstFire = 100000},
        {.interval = infinity,
         .used = infinity,
         .firstFire = -1}, // due never, rather than at a time that wrapped round
        {.interval = 1e300, .used = 1e300, .firstFire = -1},
    };
    for (const Case& c : cases) {
        Recorder* recorder = Recorder::alloc()->init();
        recorder->_stopAfter = 3;
        const int64_t start = _clock.now();
        NSTimer* timer =
            NSTimer::scheduledTimerWithTimeInterval(c.interval, recorder, &Recorder::tick, nil, YES);
        EXPECT_EQ(timer->timeInterval(), c.used) << c.interval;
        runSteppedSeconds(1000);
        if (c.firstFire < 0) {
            EXPECT_TRUE(recorder->_fireTimes.empty()) << c.interval;
            EXPECT_EQ(timer->fireTime(), std::numeric_limits<int64_t>::max()) << c.interval;
        } else {
            EXPECT_EQ(
                recorder->_fireTimes,
                (std::vector<int64_t>{start + c.firstFire, start + 2 * c.firstFire, start + 3 * c.firstFire}))
                << c.interval;
        }
        timer->invalidate();
        release(recorder);
    }
}

TEST_F(TimerTest, EachCalloutRunsInItsOwnPool) {
    NSTimer::scheduledTimerWithTimeInterval(0.001, _recorder, &Recorder::tick, nil, YES);
    _recorder->_stopAfter = 3;
    std::size_t depth = ns::autoreleasePoolDepth();
    ns::RunLoop::current().run();
    for (std::size_t inside : _recorder->_poolDepths)
        EXPECT_EQ(inside, depth + 1);
    EXPECT_EQ(ns::autoreleasePoolDepth(), depth);
    _recorder->_lastTimer->invalidate();
}

TEST_F(TimerTest, TheLoopSleepsUntilTheNextTimerIsDueInOneWait) {
    const int64_t start = _clock.now();
    NSTimer::scheduledTimerWithTimeInterval(0.4, _recorder, &Recorder::tick, nil, NO);
    runSteppedSeconds(0.5);
    EXPECT_EQ(_recorder->_fireTimes.size(), 1u);
    EXPECT_EQ(_clock._sleeps, (std::vector<int64_t>{start + 400 * kMs, start + 500 * kMs}))
        << "one sleep until the timer, one until the end: the loop did not spin";
}

// Records a callout that asks for work at the safe point, and when that work runs.
class Order : public NSObject {
    NS_OBJECT(Order, NSObject)
public:
    void fire(NSTimer*) {
        _events.push_back("callout begins");
        ns::RunLoop::current().performAtSafePoint(
            [](void* context) {
                auto* self = static_cast<Order*>(context);
                self->_events.push_back("safe point");
                ns::RunLoop::current().stop();
            },
            this);
        _events.push_back("callout ends");
    }
    std::vector<std::string> _events;
};

TEST_F(TimerTest, WhatACalloutAsksForAtTheSafePointRunsAfterItAndBeforeTheLoopSleeps) {
    Order* order = Order::alloc()->init();
    NSTimer::scheduledTimerWithTimeInterval(0.01, order, &Order::fire, nil, NO);
    const int64_t start = _clock.now();
    EXPECT_TRUE(runSteppedSeconds(1000));
    EXPECT_EQ(order->_events, (std::vector<std::string>{"callout begins", "callout ends", "safe point"}));
    EXPECT_EQ(_clock._sleeps, std::vector<int64_t>{start + 10 * kMs})
        << "it ran without the loop sleeping first";
    release(order);
}

// Work a callout left in a queue of its own, as a window system's connection leaves events it has read
// but not yet handled: each unit takes a millisecond.
int* gUnitsLeft = nullptr;

TEST_F(TimerTest, WorkLeftInAQueueKeepsTheLoopAwakeWhileTimersStillFireOnTime) {
    int unitsLeft = 100;
    gUnitsLeft = &unitsLeft;
    // Hooks stay for the thread's life: this one does nothing once the test is over.
    ns::RunLoop::current().addBeforeSleep(
        [](void*) {
            if (!gUnitsLeft || *gUnitsLeft == 0)
                return;
            --*gUnitsLeft;
            gClock->advance(kMs);
            if (*gUnitsLeft > 0)
                ns::RunLoop::current().pollWithoutSleeping();
        },
        nullptr);
    const int64_t start = _clock.now();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.010, _recorder, &Recorder::tick, nil, YES);
    _recorder->_stopAfter = 12;
    ns::RunLoop::current().run();
    gUnitsLeft = nullptr;
    timer->invalidate();
    EXPECT_EQ(unitsLeft, 0);
    ASSERT_EQ(_recorder->_fireTimes.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(_recorder->_fireTimes[i], start + static_cast<int64_t>(i + 1) * 10 * kMs) << i;
    ASSERT_FALSE(_clock._sleeps.empty());
    // The first wait is the one when the work is done (at 100 ms, with the tenth fire due).
    EXPECT_EQ(_clock._sleeps.front(), start + 100 * kMs) << "the loop slept while work was left";
}

} // namespace
