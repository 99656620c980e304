#pragma once
// The platform: one backend's window system and the context provider made for its windows, started from
// the settings. It has a start and an end; one runs at a time. The run's policies (the frame tap,
// resting) are the run's, not the platform's (RunPolicies.h).

#include "Backends.h"

#include <memory>

namespace appkit {

struct Platform {
    Settings settings; // as the platform started with them
    // Members go in reverse: the contexts before the window system they draw into.
    std::unique_ptr<WindowSystem> windowSystem;
    std::unique_ptr<ContextProvider> contexts;
};

// Starts a platform with `settings`: the backend APPKIT_BACKEND names; with none named, Wayland when
// WAYLAND_DISPLAY or WAYLAND_SOCKET names a compositor, else X11 when DISPLAY names a display, else
// offscreen for a scripted run (APPKIT_SNAPSHOT or APPKIT_EXIT_AFTER_FRAMES, with a log line saying so),
// which ends by itself; with no display named, any other run has nobody to show its windows to, and
// cannot start. When both are named and the compositor cannot be reached, X11 is used after a line saying
// so. nullptr, with a log line saying why, when the backend asked for or implied cannot be had, when
// APPKIT_BACKEND names none, or when nothing names a display for a run that is not scripted.
std::unique_ptr<Platform> startPlatform(const Settings& settings);

// The running platform, started from the environment's settings when none runs: nullptr when it cannot
// start (its log line said why), and the next use tries again. NSApplication::run starts it so, before any
// window, and a run whose platform cannot start ends there (ExitStatus.h); a window or a pixel format
// asked for outside a run (in tests, benchmarks) starts it too, and gets no platform object when it
// cannot.
Platform* ensurePlatform();
// The running platform, or nullptr when none has started.
Platform* runningPlatform();
// The running platform, started as ensurePlatform starts it, for tests whose platform is up: one that
// cannot start is the test's fault, and aborts it. The platform's own code asks ensurePlatform or
// runningPlatform, and does without one.
Platform& platform();
// Ends the running platform: its windows and contexts must be gone. The next use starts another.
void endPlatform();
// Ends the running platform and makes `started` the one that runs: for the test seams alone
// (seams::runPlatform), whose tests start platforms with settings of their own.
void replacePlatform(std::unique_ptr<Platform> started);

} // namespace appkit
