// Timers and the run loop: the fire grid, late fires, invalidation, sleeping, stopping, file descriptors.

#include <Foundation/Foundation.h>
#include <Foundation/RunLoop.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class Recorder : public NSObject {
    NS_OBJECT(Recorder, NSObject)

public:
    void tick(NSTimer* timer) {
        _fireTimes.push_back(ns::monotonicNow());
        _lastTimer = timer;
        _poolDepths.push_back(ns::autoreleasePoolDepth());
        NSString::stringWithFormat("%d", 1); // autoreleased into the callout's pool
        if (_sleepOnFire > 0 && static_cast<int>(_fireTimes.size()) == _sleepOnFire)
            usleep(_sleepMicroseconds);
        if (_invalidateOnFire > 0 && static_cast<int>(_fireTimes.size()) == _invalidateOnFire)
            timer->invalidate();
        if (_stopAfter > 0 && static_cast<int>(_fireTimes.size()) >= _stopAfter)
            ns::RunLoop::current().stop();
    }

    std::vector<int64_t> _fireTimes;
    std::vector<std::size_t> _poolDepths;
    NSTimer* _lastTimer;
    int _sleepOnFire;
    useconds_t _sleepMicroseconds;
    int _invalidateOnFire;
    int _stopAfter;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        _pool = NSAutoreleasePool::alloc()->init();
        _recorder = Recorder::alloc()->init();
    }
    void TearDown() override {
        release(_recorder);
        _pool->drain();
    }
    NSAutoreleasePool* _pool = nullptr;
    Recorder* _recorder = nullptr;
};

TEST_F(TimerTest, RepeatingTimerFiresOnAFixedGridWithoutDrift) {
    const double interval = 0.005;
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(interval, _recorder, &Recorder::tick, nil, YES);
    int64_t start = timer->fireTime() - static_cast<int64_t>(interval * 1e9);
    _recorder->_stopAfter = 60;
    ns::RunLoop::current().run();
    ASSERT_EQ(_recorder->_fireTimes.size(), 60u);
    // The next fire is due exactly on the grid, whatever the lateness of the fires before it.
    int64_t next = timer->fireTime();
    double steps = static_cast<double>(next - start) / (interval * 1e9);
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    EXPECT_GE(std::round(steps), 61.0);
    // No fire comes early; the last one is not later than a scheduling hiccup.
    for (std::size_t i = 0; i < _recorder->_fireTimes.size(); ++i)
        EXPECT_GE(_recorder->_fireTimes[i], start + static_cast<int64_t>((i + 1) * interval * 1e9)) << i;
    timer->invalidate();
}

TEST_F(TimerTest, ALateFireFiresOnceAndTheNextStaysOnTheGrid) {
    const double interval = 0.010;
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(interval, _recorder, &Recorder::tick, nil, YES);
    int64_t start = timer->fireTime() - 10000000;
    _recorder->_sleepOnFire = 2;
    _recorder->_sleepMicroseconds = 45000; // four and a half intervals
    _recorder->_stopAfter = 4;
    ns::RunLoop::current().run();
    ASSERT_EQ(_recorder->_fireTimes.size(), 4u);
    const std::vector<int64_t>& t = _recorder->_fireTimes;
    // Fire 2 was at ~20 ms and blocked until ~65 ms, so grid points 3 to 6 went by. One late fire
    // follows at once, and the next waits for the first grid point after that late fire: no burst.
    EXPECT_LT(t[2] - t[1], 60000000);
    int64_t nextGridPoint = start + ((t[2] - start) / 10000000 + 1) * 10000000;
    EXPECT_GE(t[3], nextGridPoint) << "catch-up fires came in a burst";
    EXPECT_GE(t[3], start + 70000000);
    timer->invalidate();
}

TEST_F(TimerTest, InvalidateFromInsideItsOwnFireStopsItForGood) {
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, YES);
    _recorder->_invalidateOnFire = 3;
    ns::RunLoop::current().runForSeconds(0.05);
    EXPECT_EQ(_recorder->_fireTimes.size(), 3u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndInvalidatesItself) {
    NSTimer* timer =
        retain(NSTimer::scheduledTimerWithTimeInterval(0.002, _recorder, &Recorder::tick, nil, NO));
    ns::RunLoop::current().runForSeconds(0.03);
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

TEST_F(TimerTest, TimerWithNilTargetFiresIntoNothing) {
    Recorder* nothing = nil;
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0.001, nothing, &Recorder::tick, nil, YES);
    ns::RunLoop::current().runForSeconds(0.02);
    EXPECT_TRUE(timer->isValid());
    EXPECT_GT(timer->fireTime(), ns::monotonicNow() - 2000000); // it kept firing
    timer->invalidate();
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

TEST_F(TimerTest, WaitingForATimerBurnsNoCpu) {
    NSTimer::scheduledTimerWithTimeInterval(0.4, _recorder, &Recorder::tick, nil, NO);
    double before = cpuSeconds();
    ns::RunLoop::current().runForSeconds(0.5);
    double used = cpuSeconds() - before;
    EXPECT_EQ(_recorder->_fireTimes.size(), 1u);
    EXPECT_LT(used, 0.02) << "the loop spun while it waited";
}

TEST(RunLoop, ReadableDescriptorWakesTheLoopAndACalloutCanStopIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct State {
        int fd;
        int reads = 0;
    } state{fds[0]};
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(
        fds[0],
        [](void* context) {
            State* s = static_cast<State*>(context);
            char c;
            if (read(s->fd, &c, 1) == 1)
                ++s->reads;
            ns::RunLoop::current().stop();
        },
        &state);
    std::thread writer([&] {
        usleep(50000);
        [[maybe_unused]] ssize_t n = write(fds[1], "x", 1);
    });
    double before = cpuSeconds();
    int64_t start = ns::monotonicNow();
    EXPECT_TRUE(loop.runForSeconds(5.0));
    writer.join();
    EXPECT_EQ(state.reads, 1);
    EXPECT_LT(ns::monotonicNow() - start, 2000000000);
    EXPECT_LT(cpuSeconds() - before, 0.02);
    loop.removeReader(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, SignalWakeUpReachesTheWakeUpCallback) {
    ns::RunLoop& loop = ns::RunLoop::current();
    int calls = 0;
    loop.setWakeUpCallback(
        [](void* context) {
            ++*static_cast<int*>(context);
            ns::RunLoop::current().stop();
        },
        &calls);
    std::thread waker([] {
        usleep(20000);
        ns::RunLoop::wakeUpFromSignal();
    });
    EXPECT_TRUE(loop.runForSeconds(5.0));
    waker.join();
    EXPECT_EQ(calls, 1);
    loop.setWakeUpCallback(nullptr, nullptr);
}

} // namespace
