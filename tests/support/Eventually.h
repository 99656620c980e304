#pragma once
// Waiting for something another process does, such as a window being drawn.

#include <chrono>
#include <thread>

namespace testing_support {

// The guard on every wait in the tests: long enough for a loaded two-core machine, only there so that a
// hang ends the test.
inline constexpr std::chrono::milliseconds kHangGuard{10000};

// Polls `done` until it holds; false only when `guard` has passed first.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds guard = kHangGuard) {
    auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testing_support
