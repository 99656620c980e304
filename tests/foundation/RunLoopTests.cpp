// The run loop on its own: descriptors it watches (readable, closed behind its back, more than it takes),
// stopping, wake-ups from a signal, and a callout's bounded wait. Timers on the loop: TimerTests.

#include <Foundation/RunLoop.h>

#include "Eventually.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

// Runs the loop until a callout stops it, and says whether one did. Every run here is stopped by an event
// the test makes (a write, a signal's wake-up, a readable marker); the limit only keeps a loop that never
// stops from hanging the suite.
bool runUntilStopped(ns::RunLoop& loop) {
    return loop.runForSeconds(std::chrono::duration<double>(6 * testing_support::kHangGuard).count());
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
    std::thread writer([&] { [[maybe_unused]] ssize_t n = write(fds[1], "x", 1); });
    EXPECT_TRUE(runUntilStopped(loop)) << "the write never woke the loop";
    writer.join();
    EXPECT_EQ(state.reads, 1);
    loop.removeReader(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, AStopAskedForBeforeRunIsHonoured) {
    ns::RunLoop& loop = ns::RunLoop::current();
    int marker = eventfd(1, EFD_CLOEXEC); // readable from the start
    bool markerRan = false;
    loop.addReader(
        marker,
        [](void* context) {
            *static_cast<bool*>(context) = true;
            ns::RunLoop::current().stop();
        },
        &markerRan);
    loop.stop();
    EXPECT_TRUE(runUntilStopped(loop));
    EXPECT_FALSE(markerRan) << "run went on after the stop asked for before it";
    // The stop was used up: the next run goes on until the marker's callout stops it.
    EXPECT_TRUE(runUntilStopped(loop));
    EXPECT_TRUE(markerRan) << "a used stop ended the next run too";
    loop.removeReader(marker);
    close(marker);
}

TEST(RunLoop, DescriptorsItCannotWatchGetALine) {
    testing_support::LogCapture log;
    ns::RunLoop& loop = ns::RunLoop::current();
    auto ignore = [](void*) {};
    std::vector<int> fds;
    // Readable from the start, so that every pass of the loop sees it; made before any descriptor is
    // closed, so that it cannot take a closed one's number.
    int marker = eventfd(1, EFD_CLOEXEC);
    // One more reader than the loop takes.
    for (std::size_t i = 0; i <= ns::RunLoop::kMaxReaders; ++i) {
        fds.push_back(eventfd(0, EFD_CLOEXEC));
        loop.addReader(fds.back(), ignore, nullptr);
    }
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0], "RunLoop: cannot watch descriptor " + std::to_string(fds.back()) + ": " +
                                    std::to_string(ns::RunLoop::kMaxReaders) +
                                    " descriptors are watched already");
    // A watched descriptor closed behind the loop's back is dropped, not polled for ever.
    for (std::size_t i = 1; i < fds.size(); ++i) {
        loop.removeReader(fds[i]);
        close(fds[i]);
    }
    close(fds[0]);
    // The marker, polled after the closed descriptor, stops the loop: once it has stopped, the loop has
    // looked at the closed one.
    auto stop = [](void*) { ns::RunLoop::current().stop(); };
    loop.addReader(marker, stop, nullptr);
    ASSERT_TRUE(runUntilStopped(loop));
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[1], "RunLoop: descriptor " + std::to_string(fds[0]) +
                                    " was closed while watched; no longer watching it");
    ASSERT_TRUE(runUntilStopped(loop)); // another pass: the closed one is no longer there to report
    EXPECT_EQ(log.entries().size(), 2u);
    loop.removeReader(marker);
    close(marker);
}

// The loop's wake-up callback counts into `calls` and stops the loop.
void countWakeUpsAndStop(ns::RunLoop& loop, int& calls) {
    loop.setWakeUpCallback(
        [](void* context) {
            ++*static_cast<int*>(context);
            ns::RunLoop::current().stop();
        },
        &calls);
}

TEST(RunLoop, SignalWakeUpReachesTheWakeUpCallback) {
    ns::RunLoop& loop = ns::RunLoop::current();
    int calls = 0;
    countWakeUpsAndStop(loop, calls);
    std::thread waker([] { ns::RunLoop::wakeUpFromSignal(); });
    EXPECT_TRUE(runUntilStopped(loop));
    waker.join();
    EXPECT_EQ(calls, 1);
    loop.setWakeUpCallback(nullptr, nullptr);
}

// The bounded wait of a callout, on a descriptor and on none: what ends it, that a deadline that has passed
// looks without sleeping, and that a wake-up it ends on is left for the loop, which acts on it once the
// callout returns.
TEST(RunLoop, ABoundedWaitEndsOnItsDescriptorOnAWakeUpOrAtItsDeadline) {
    ns::RunLoop& loop = ns::RunLoop::current();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int64_t guard = ns::monotonicNow() + 600'000 * kMs; // nothing here waits for it

    EXPECT_EQ(loop.waitUntil(ns::monotonicNow() + 1 * kMs, fds[0]), ns::RunLoop::Wait::TimedOut);
    EXPECT_EQ(loop.waitUntil(0), ns::RunLoop::Wait::TimedOut);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(loop.waitUntil(guard, fds[0]), ns::RunLoop::Wait::Readable);
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);

    int wakeUps = 0;
    countWakeUpsAndStop(loop, wakeUps);
    for (int fd : {fds[0], -1}) {
        std::thread waker([] { ns::RunLoop::wakeUpFromSignal(); });
        EXPECT_EQ(loop.waitUntil(guard, fd), ns::RunLoop::Wait::WokenUp) << "on descriptor " << fd;
        waker.join();
        EXPECT_EQ(loop.waitUntil(0), ns::RunLoop::Wait::WokenUp) << "a look missed the pending wake-up";
        EXPECT_EQ(wakeUps, 0) << "the wait ran the callback";
        loop.run(); // the pending wake-up stops it
        EXPECT_EQ(wakeUps, 1) << "the wake-up was lost, on descriptor " << fd;
        wakeUps = 0;
    }
    loop.setWakeUpCallback(nullptr, nullptr);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
