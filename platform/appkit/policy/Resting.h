#pragma once
// Resting: while the application has windows on screen and none of them can be seen, nobody would see
// what its timers draw, so the main run loop puts its timers off (a hold for ns::Hold::rest) until a window
// can be seen again. The platform's own work goes on meanwhile: events, pings, close requests, signals, and
// the timers that do not wait out a rest (each window's frame clock's alarm). A scripted run (a
// snapshot or a frame count asked for) never rests, and neither does an application with no window on
// screen.
//
// The application keeps it and tells it about its own windows; whether a window can be seen is its
// window system's window's to keep and say (PlatformWindow::canBeSeen, each change reported through
// WindowInput::visibilityChanged).

#include <Foundation/RunLoop.h>

#include <optional>

namespace appkit {

class Resting {
public:
    explicit Resting(bool allowed) : _allowed(allowed) {}
    Resting(const Resting&) = delete;
    Resting& operator=(const Resting&) = delete;

    // The application's windows now: whether any is on screen, and whether any of those can be seen.
    void windowsChanged(bool anyOnScreen, bool anySeen);
    // Whether resting is allowed at all (a test seam: see Seams.h).
    void setAllowed(bool allowed);

private:
    void apply();

    bool _allowed;
    bool _anyOnScreen = false;
    bool _anySeen = false;
    std::optional<ns::TimerHold> _resting; // the main run loop's timers, while resting
};

} // namespace appkit
