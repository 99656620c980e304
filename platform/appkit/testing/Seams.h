#pragma once
// Seams: the few ways into the platform that exist for tests and benchmarks alone (tests/support's
// PlatformTesting.h is built on them). All are defined in Seams.cpp, in a target (appkit_seams) that no
// program links; each says what it is for.

#include "FrameObservers.h"
#include "WindowSystem.h"

#include <memory>

class NSWindow;

namespace appkit {

struct Platform;

namespace seams {

// Called right after each frame that goes out to a window's drawable, whatever the window: tests and
// benchmarks count frames with it. nullptr removes it.
void setFramePresentedObserver(void (*observer)(void* context), void* context);

// Calls `observer` with what became of each frame presented from now on, where the window system tells
// (WindowInput::frameShown): for measuring pacing where the compositor shows the frames. nullptr removes
// it.
void setShownObserver(ShownObserver observer, void* context);

// Whether the application may rest while none of its windows can be seen (see Resting.h): for tests
// whose windows overlap, or whose timers must fire while hidden.
void allowResting(bool allowed);

// The window system's window behind `window` (nullptr when it has none): for tests that bind drawables
// to a window directly, as no public class can (more than one OpenGL drawable in one window, say).
PlatformWindow* platformWindow(NSWindow* window);

// What `window`'s frame clock did with the phase of the timer that draws it (see FrameClock.h): whether it
// follows the output's refresh now, and how often it moved the phase. For the benchmarks.
struct TickPhase {
    bool locked;
    int moves;
};
TickPhase tickPhase(NSWindow* window);

// Makes `started` the running platform, ending the one before: for tests that start platforms with
// settings of their own, one after another in one process.
void runPlatform(std::unique_ptr<Platform> started);

// Ends the run's policies (its frame tap and resting: RunPolicies.h) and the running platform, whose
// windows and contexts must be gone; the next use starts both again from the environment. For a fixture
// whose server lives as long as one test.
void endRun();

} // namespace seams
} // namespace appkit
