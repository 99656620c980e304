#pragma once
// Waiting for something that another process, or the test's own run loop, does: a window drawn, a line
// written, a process ended. Every wait in the tests is one of these: it waits for the event, looking
// again each time something may have changed it, and the guard is there only so that a hang ends the
// test, long enough for a loaded two-core machine under the sanitizers.

#include <chrono>
#include <optional>
#include <thread>

namespace testing_support {

// The guard on every wait in the tests.
inline constexpr std::chrono::milliseconds kHangGuard{10000};

// Waits until `done` holds, calling `between` while it does not: what lets it change (a moment of the run
// loop, a read of a process's output), or a short sleep. False once `spent()`, the time counted against
// `guard` so far, reaches it, or is empty (what was waited for can no longer come).
template <class Predicate, class Between, class Spent>
bool eventuallyWaiting(Predicate done, Between between, Spent spent,
                       std::chrono::milliseconds guard = kHangGuard) {
    while (!done()) {
        std::optional<std::chrono::nanoseconds> counted = spent();
        if (!counted || *counted >= guard)
            return false;
        between();
    }
    return true;
}

// The time since `start`, as `spent` for eventuallyWaiting.
inline auto since(std::chrono::steady_clock::time_point start) {
    return
        [start] { return std::optional<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start); };
}

// A short sleep between looks at what another process does.
inline void pauseBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Polls `done` until it holds; false once `spent()` reaches `guard`, or is empty.
template <class Predicate, class Spent>
bool eventuallyCounting(Predicate done, Spent spent, std::chrono::milliseconds guard = kHangGuard) {
    return eventuallyWaiting(done, pauseBriefly, spent, guard);
}

// Polls `done` until it holds; false only when `guard` has passed first.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds guard = kHangGuard) {
    return eventuallyWaiting(done, pauseBriefly, since(std::chrono::steady_clock::now()), guard);
}

} // namespace testing_support
