#pragma once
// Waiting for something another process does, such as a window being drawn.

#include <chrono>
#include <optional>
#include <thread>

namespace testing_support {

// The guard on every wait in the tests: long enough for a loaded two-core machine, only there so that a
// hang ends the test.
inline constexpr std::chrono::milliseconds kHangGuard{10000};

// Polls `done` until it holds; false once `spent()`, the time counted against `guard` so far, reaches it,
// or is empty (what was waited for can no longer come).
template <class Predicate, class Spent>
bool eventuallyCounting(Predicate done, Spent spent, std::chrono::milliseconds guard = kHangGuard) {
    while (!done()) {
        std::optional<std::chrono::nanoseconds> counted = spent();
        if (!counted || *counted >= guard)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Polls `done` until it holds; false only when `guard` has passed first.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds guard = kHangGuard) {
    auto start = std::chrono::steady_clock::now();
    return eventuallyCounting(
        done,
        [start] { return std::optional<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start); },
        guard);
}

} // namespace testing_support
