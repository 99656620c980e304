// When a frame was shown, as a compositor (on the clock it names) or an X11 compositing manager (on the
// monotonic clock, if on any) tells it: the time on the run loop's clock, or 0, "not known", for what
// cannot be a time on it. Both backends' real peers are in their end-to-end tests; here are the words a
// peer may send that no real one does.

#include <ShownTime.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>

namespace {

using appkit::shownOnMonotonicClock;

constexpr int64_t kSecond = 1'000'000'000;

int64_t nowOn(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * kSecond + now.tv_nsec;
}

TEST(ShownTime, WhatCannotBeATimeOnTheMonotonicClockIsNotKnown) {
    const int64_t now = 100 * kSecond;
    struct Case {
        const char* name;
        int64_t ticks;
        int64_t tickNanoseconds;
        clockid_t clock;
        int64_t expected;
    };
    const Case cases[] = {
        {.name = "a time on the monotonic clock",
         .ticks = now - 5'000'000,
         .tickNanoseconds = 1,
         .clock = CLOCK_MONOTONIC,
         .expected = now - 5'000'000},
        {.name = "in microseconds",
         .ticks = now / 1000,
         .tickNanoseconds = 1000,
         .clock = CLOCK_MONOTONIC,
         .expected = now},
        {.name = "nothing said", .ticks = 0, .tickNanoseconds = 1, .clock = CLOCK_MONOTONIC, .expected = 0},
        {.name = "before its clock has been named",
         .ticks = now,
         .tickNanoseconds = 1,
         .clock = -1,
         .expected = 0},
        {.name = "a clock that cannot be read",
         .ticks = now,
         .tickNanoseconds = 1,
         .clock = 12345,
         .expected = 0},
        {.name = "11 s ahead",
         .ticks = now + 11 * kSecond,
         .tickNanoseconds = 1,
         .clock = CLOCK_MONOTONIC,
         .expected = 0},
        {.name = "11 s behind",
         .ticks = now - 11 * kSecond,
         .tickNanoseconds = 1,
         .clock = CLOCK_MONOTONIC,
         .expected = 0},
        {.name = "negative", .ticks = -now, .tickNanoseconds = 1, .clock = CLOCK_MONOTONIC, .expected = 0},
        {.name = "microseconds past any nanosecond count",
         .ticks = INT64_MAX / 1000 + 1,
         .tickNanoseconds = 1000,
         .clock = CLOCK_MONOTONIC,
         .expected = 0},
        {.name = "the most negative microseconds",
         .ticks = INT64_MIN,
         .tickNanoseconds = 1000,
         .clock = CLOCK_MONOTONIC,
         .expected = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownOnMonotonicClock(c.ticks, c.tickNanoseconds, c.clock, now), c.expected);
    }
}

// A compositor on another clock (Weston's is the raw monotonic clock): the time lies as far from now on
// the monotonic clock as it does on its own; one at the far end of its clock is not known.
TEST(ShownTime, ATimeOnAnotherClockIsMovedToTheMonotonicClock) {
    constexpr int64_t kAgo = 20'000'000;
    constexpr int64_t kRateSlack = 1'000'000; // the two clocks' rates differ by a slew of parts per million
    for (clockid_t clock : {CLOCK_MONOTONIC_RAW, CLOCK_BOOTTIME}) {
        SCOPED_TRACE(clock);
        int64_t before = nowOn(CLOCK_MONOTONIC);
        int64_t theirs = nowOn(clock) - kAgo;
        int64_t now = nowOn(CLOCK_MONOTONIC);
        int64_t when = shownOnMonotonicClock(theirs, 1, clock, now);
        int64_t after = nowOn(CLOCK_MONOTONIC);
        // kAgo before now, less what time passed between the reads of their clock, here and inside.
        EXPECT_LE(when, now - kAgo + kRateSlack);
        EXPECT_GE(when, now - kAgo - (after - before) - kRateSlack);
        EXPECT_EQ(shownOnMonotonicClock(INT64_MAX, 1, clock, now), 0);
        EXPECT_EQ(shownOnMonotonicClock(INT64_MIN + 1, 1, clock, now), 0);
    }
}

} // namespace
