/*
 * Hooks that let outside code observe and steer a run: they fill the shared frame observer slots,
 * switch resting, read a window's private state through a friend class, and start or end the
 * platform.
 */
#include "Seams.h"

#include "FrameObservers.h"
#include "Platform.h"
#include "RunPolicies.h"
#include "WindowClock.h"

#include <AppKit/NSWindow.h>

#include <utility>

namespace appkit {

// NSWindow's friend: what the seams read of a window.
class WindowSeams {
public:
    // Ownership stays with the window; the result is null while it holds no platform window.
    static PlatformWindow* platformWindow(NSWindow* window) { return window->_platformWindow.get(); }
    static const WindowClock& clock(NSWindow* window) { return *window->_clock; }
};

// There is one slot, so a later call replaces the earlier observer together with its context.
void seams::setFramePresentedObserver(void (*observer)(void* context), void* context) {
    frameObservers().presented = observer;
    frameObservers().presentedContext = context;
}

void seams::setShownObserver(ShownObserver observer, void* context) {
    frameObservers().shown = observer;
    frameObservers().shownContext = context;
}

void seams::allowResting(bool allowed) {
    // Without policies the request is dropped, not remembered.
    if (RunPolicies* policies = RunPolicies::ensure())
        policies->resting.setAllowed(allowed);
}

PlatformWindow* seams::platformWindow(NSWindow* window) {
    return WindowSeams::platformWindow(window);
}

seams::TickPhase seams::tickPhase(NSWindow* window) {
    const WindowClock& clock = WindowSeams::clock(window);
    return {clock.phaseLocked(), clock.phaseMoves()};
}

void seams::runPlatform(std::unique_ptr<Platform> started) {
    replacePlatform(std::move(started));
}

void seams::endRun() {
    // The policies end first, while the platform is still in place.
    RunPolicies::end();
    endPlatform();
}

} // namespace appkit
