#pragma once
// An NSWindow's frame clock: the decisions of a FrameClock carried out for the window, its facts timed on
// the run loop's clock, and a run-loop timer for what falls due. The window's WindowInput hands it what
// the window system reports; NSOpenGLContext asks it whether a frame drawn may go out.

#include "FrameClock.h"

#include <Foundation/Ref.h>

class NSWindow;
class NSTimer;

namespace appkit {

class ClockAlarm;

class WindowClock final : public FrameClock::Host {
public:
    explicit WindowClock(NSWindow* window);
    ~WindowClock();
    WindowClock(const WindowClock&) = delete;
    WindowClock& operator=(const WindowClock&) = delete;

    // The window system's facts (see FrameClock.h), timed now.
    void asked();
    void answered();
    void shown(const ShownFrame& frame);
    // A frame of the window's was drawn. The first repeating timer whose fire draws one is the window's
    // ticker until it is invalidated: the timer whose phase the clock moves (see WindowClock.cpp).
    void drawn();
    void resized() { _clock.resized(); }
    // The window went off screen or came on.
    void reset();

    bool mayCommit() const { return _clock.mayCommit(); }
    bool seen() const { return _clock.seen(); }
    // For the benchmarks: whether the ticks follow the output's refresh, and how often they were moved.
    bool phaseLocked() const { return _clock.phaseLocked(); }
    int phaseMoves() const { return _phaseMoves; }

private:
    void commitKeptFrame() override;
    void dropKeptFrame() override;
    void askForFrame() override;
    void seenChanged() override;
    void moveTickPhase(int64_t nanoseconds) override;

    // Arms the alarm for the clock's deadline, unless it is due by then already.
    void follow();
    void alarmFired();

    NSWindow* _window;
    FrameClock _clock;
    ns::Ref<ClockAlarm> _alarmTarget; // a timer calls an object, and the clock is none
    ns::Ref<NSTimer> _alarm;
    ns::Ref<NSTimer> _ticker; // the repeating timer that draws the window's frames, once one has
    int _phaseMoves = 0;
    friend class ClockAlarm;
};

} // namespace appkit
