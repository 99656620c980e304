#pragma once
// Resting: while the application has windows on screen and none of them can be seen, nobody would see
// what its timers draw, so the main run loop puts its timers off until a window can be seen again. The
// platform's own work goes on meanwhile: events, pings, close requests, signals. A scripted run (a
// snapshot or a frame count asked for) never rests, and neither does an application with no window on
// screen.
//
// What "cannot be seen" means is each window system's to say (WindowInput::visibilityChanged).

#include <vector>

class NSWindow;

namespace appkit {

class Resting {
public:
    explicit Resting(bool allowed) : _allowed(allowed) {}
    // Takes the timers up again if they were put off.
    ~Resting();
    Resting(const Resting&) = delete;
    Resting& operator=(const Resting&) = delete;

    // `window` is on screen or not, and can be seen or not.
    void windowChanged(const NSWindow* window, bool onScreen, bool canBeSeen);
    // Whether resting is allowed at all.
    void setAllowed(bool allowed);

private:
    void apply();

    struct Shown {
        const NSWindow* window;
        bool canBeSeen;
    };
    std::vector<Shown> _onScreen;
    bool _allowed;
    bool _resting = false;
};

} // namespace appkit
