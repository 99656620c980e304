#pragma once
// Test seams on the application kit, for failures that no real environment produces on demand and for
// watching frames go out. They wrap the platform's context provider, or use the seams the platform names
// as such (Seams.h). Tests and benchmarks only.

#include <ContextProvider.h> // the platform's own headers: this library is part of the platform's tests
#include <Seams.h>
#include <WindowSystem.h>

class NSWindow;

namespace appkit::testing {

struct Faults {
    // Called with each pixel format request; true refuses it.
    bool (*refusePixelFormat)(const PixelFormatRequest& request) = nullptr;
    // Refuses every context creation.
    bool refuseContext = false;
    // Called with the context current right after a context is bound to a view in a window.
    void (*afterAttach)() = nullptr;
};

// From now on, pixel formats and contexts fail as `faults` says (the default Faults: not at all).
void setFaults(const Faults& faults);

// Calls `observer` right after every frame that goes out to any window's drawable; nullptr removes it.
void setPresentObserver(void (*observer)(void* context), void* context);
// An observer that counts the frames in the int that `counter` points to.
inline void countFrame(void* counter) {
    ++*static_cast<int*>(counter);
}

// Calls `observer` with what became of each frame presented from now on, as the compositor tells it
// (shown, and when; or discarded), where the window system says: Wayland with presentation-time. nullptr
// removes it.
void setShownObserver(ShownObserver observer, void* context);

// Whether the application may rest while none of its windows can be seen (see Resting.h); for tests
// whose windows overlap, or whose timers must fire while hidden.
void allowResting(bool allowed);

// The window system's window behind `window`, to bind drawables to it directly: more than one OpenGL
// drawable in one window, which no public class makes.
PlatformWindow* platformWindow(NSWindow* window);

// Whether `window`'s frame clock follows the output's refresh, and how often it moved its timer's phase.
seams::TickPhase tickPhase(NSWindow* window);

// Ends the application's run and the running platform, whose windows and contexts must be gone; the next
// use starts both again from the environment. For a fixture whose server lives as long as one test.
void endPlatform();

// The name of the window system in use ("wayland", "x11" or "offscreen"), starting the platform if need
// be.
const char* windowSystemName();

} // namespace appkit::testing
