#include "WindowClock.h"
#include "Platform.h"

#include <AppKit/NSOpenGL.h>
#include <AppKit/NSWindow.h>
#include <Foundation/NSTimer.h>
#include <Foundation/RunLoop.h>

#include <algorithm>

namespace appkit {

// The target of the clock's alarm. It names the clock until the clock goes, which invalidates the alarm
// first.
class ClockAlarm final : public NSObject {
    NS_OBJECT(ClockAlarm, NSObject)

public:
    void fired(NSTimer*) { _clock->alarmFired(); }
    WindowClock* _clock;
};

WindowClock::WindowClock(NSWindow* window) : _window(window), _clock(*this) {
    _alarmTarget = ns::Ref<ClockAlarm>::adopt(ClockAlarm::alloc()->init());
    _alarmTarget->_clock = this;
}

WindowClock::~WindowClock() {
    if (_alarm)
        _alarm->invalidate();
}

void WindowClock::asked() {
    _clock.asked(ns::RunLoop::current().now());
    follow();
}

void WindowClock::answered() {
    _clock.answered(ns::RunLoop::current().now());
    follow();
}

void WindowClock::shown(const ShownFrame& frame) {
    _clock.shown(frame);
}

void WindowClock::drawn() {
    // The timer that draws the window's frames is the first repeating timer whose fire drew one, and stays
    // so while it is valid: its grid is the ticks' the clock places. A frame drawn by another timer's fire
    // (a second animation, a one-shot redraw) or outside any fire (a redraw the window system asked for)
    // is on no grid of the ticks, and changes neither the grid nor the timer whose phase is moved.
    if (_ticker && !_ticker->isValid())
        _ticker = nullptr; // invalidated: the next repeating timer that draws takes its place
    if (!_ticker) {
        NSTimer* timer = ns::RunLoop::current().firingTimer();
        if (!timer || timer->timeInterval() <= 0 || !timer->isValid())
            return;
        _ticker = timer;
    } else if (ns::RunLoop::current().firingTimer() != _ticker.get()) {
        return;
    }
    _clock.drawn({_ticker->fireTime(), static_cast<int64_t>(_ticker->timeInterval() * 1e9)});
}

void WindowClock::reset() {
    _clock.reset();
}

void WindowClock::commitKeptFrame() {
    _window->commitKeptFrame();
}

void WindowClock::dropKeptFrame() {
    _window->dropKeptFrame();
}

void WindowClock::askForFrame() {
    if (PlatformWindow* platformWindow = _window->_platformWindow.get())
        platformWindow->askForFrame();
}

void WindowClock::seenChanged() {
    _window->visibilityChanged();
}

void WindowClock::moveTickPhase(int64_t nanoseconds) {
    if (_ticker && _ticker->isValid()) {
        ns::RunLoop::current().moveTimerPhase(_ticker.get(), nanoseconds);
        ++_phaseMoves;
    }
}

void WindowClock::follow() {
    int64_t due = _clock.deadline();
    if (due == FrameClock::kNever || (_alarm && _alarm->fireTime() <= due))
        return; // nothing due, or the alarm goes off by then and looks again
    if (_alarm)
        _alarm->invalidate();
    ns::RunLoop& loop = ns::RunLoop::current();
    double seconds = static_cast<double>(std::max<int64_t>(0, due - loop.now())) / 1e9;
    _alarm =
        NSTimer::scheduledTimerWithTimeInterval(seconds, _alarmTarget.get(), &ClockAlarm::fired, nil, NO);
    // The alarm goes off whatever holds the program's timers: a window hidden while the program rests or
    // its connection catches up with a flood is seen to be hidden when its question goes unanswered, not
    // once the hold is released. Off screen and unseen, the clock has no deadline, so an alarm wakes no
    // resting program.
    _alarm->setWaitsOut(ns::Holds::none);
}

void WindowClock::alarmFired() {
    _alarm = nullptr; // a one-shot timer, gone once fired
    _clock.timeReached(ns::RunLoop::current().now());
    follow();
}

void PlatformDeleter::operator()(WindowClock* object) const {
    delete object;
}

} // namespace appkit
