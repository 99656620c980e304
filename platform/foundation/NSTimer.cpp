#include "Foundation/NSTimer.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/RunLoop.h"

#include <cmath>

namespace {

// Shorter intervals are raised to this, so a repeating timer cannot monopolise its loop.
constexpr double kMinimumInterval = 0.0001;

// Grid point `index`; a point beyond the clock's range (a huge or infinite interval) is never due.
int64_t gridTime(int64_t start, double interval, int64_t index) {
    double offset = static_cast<double>(index) * interval * 1e9;
    if (!(offset < static_cast<double>(ns::Clock::kForever - start)))
        return ns::Clock::kForever;
    return start + std::llround(offset);
}

} // namespace

NSTimer* NSTimer::schedule(double interval, NSObject* target, Thunk thunk, ActionStorage action,
                           NSObject* userInfo, BOOL repeats) {
    NSTimer* timer = alloc();
    if (!(interval >= kMinimumInterval)) // also catches NaN
        interval = kMinimumInterval;
    timer->_target = target;
    timer->_userInfo = userInfo;
    timer->_thunk = thunk;
    timer->_action = action;
    timer->_interval = interval;
    timer->_repeats = repeats;
    timer->_valid = YES;
    timer->_waitsOut = ns::Holds::all;
    timer->_start = ns::RunLoop::current().now();
    timer->_fireIndex = 1;
    timer->_due = gridTime(timer->_start, interval, 1);
    ns::RunLoop::current().addTimer(timer);
    return autorelease(timer);
}

void NSTimer::invalidate() {
    if (!_valid)
        return;
    _valid = NO;
    // Keep this object alive while the run loop lets go of it.
    ns::Ref<NSTimer> self(this);
    ns::RunLoop::current().removeTimer(this);
    _target = nil;
    _userInfo = nil;
}

void NSTimer::callOut() {
    ns::Ref<NSTimer> self(this);
    ns::Ref<NSObject> target = _target;
    if (target)
        _thunk(target.get(), _action, this);
    if (!_repeats)
        invalidate();
}

void NSTimer::fireFromRunLoop(int64_t now) {
    // The next fire stays on the grid: the first grid point after now, at least one step on.
    int64_t elapsed = now - _start;
    int64_t next = static_cast<int64_t>(std::floor(static_cast<double>(elapsed) / (_interval * 1e9))) + 1;
    if (next <= _fireIndex)
        next = _fireIndex + 1;
    _fireIndex = next;
    _due = gridTime(_start, _interval, _fireIndex);
    ns::AutoreleasePoolScope pool;
    callOut();
}

void NSTimer::moveGrid(int64_t nanoseconds) {
    if (!_valid)
        return;
    _start += nanoseconds;
    _due = gridTime(_start, _interval, _fireIndex);
}
