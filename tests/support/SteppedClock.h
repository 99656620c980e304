#pragma once
// A run loop's clock for tests of timing: it stands still while callouts run, unless one advances it, and
// jumps to whatever the loop would sleep until, so that a loop on it never waits in real time for a timer.

#include <Foundation/RunLoop.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testing_support {

class SteppedClock final : public ns::Clock {
public:
    int64_t now() override { return _now; }
    int64_t sleepFor(int64_t deadline) override {
        _sleeps.push_back(deadline);
        if (deadline == kForever)
            return -1;
        _now = std::max(_now, deadline);
        return 0;
    }
    void advance(int64_t nanoseconds) { _now += nanoseconds; }

    int64_t _now = 1'000'000'000; // a second in, so that times before the first are still positive
    std::vector<int64_t> _sleeps; // the deadlines the loop slept until
};

} // namespace testing_support
