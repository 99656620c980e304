#pragma once
// When a frame was shown, as a compositor or compositing manager tells it on its own clock, put on the
// monotonic clock the run loop keeps: one rule for every backend.

#include <cstdint>
#include <ctime>

namespace appkit {

// `ticks` of `tickNanoseconds` each on the peer's `clock` (-1 where it has not said which), as
// nanoseconds on the monotonic clock, whose time is `now`. 0 where the time is not known: the peer gave
// 0, its clock cannot be read, the time fits no nanosecond count, or it is more than 10 s from now (the
// peer's clock is not the one it says, or its word is made up).
inline int64_t shownOnMonotonicClock(int64_t ticks, int64_t tickNanoseconds, clockid_t clock, int64_t now) {
    constexpr int64_t kSameClock = 10'000'000'000;
    int64_t when;
    if (ticks == 0 || clock < 0 || __builtin_mul_overflow(ticks, tickNanoseconds, &when))
        return 0;
    if (clock != CLOCK_MONOTONIC) {
        // Another clock (Weston's is the raw monotonic clock): as far from now on ours as it is on its.
        timespec theirs;
        if (clock_gettime(clock, &theirs) != 0)
            return 0;
        int64_t theirNow = int64_t{theirs.tv_sec} * 1'000'000'000 + theirs.tv_nsec;
        if (__builtin_sub_overflow(when, theirNow, &when) || __builtin_add_overflow(when, now, &when))
            return 0;
    }
    int64_t distance;
    if (__builtin_sub_overflow(when, now, &distance) || distance > kSameClock || distance < -kSameClock)
        return 0;
    return when;
}

} // namespace appkit
