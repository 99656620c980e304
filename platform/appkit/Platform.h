#pragma once
// The platform: the window system and context provider of one backend, the frame tap the settings ask
// for, and the observers of presented frames. It has a start and an end; one runs at a time.

#include "ContextProvider.h"
#include "FrameTap.h"
#include "Resting.h"
#include "Settings.h"
#include "WindowSystem.h"

#include <cstdint>
#include <memory>
#include <vector>

class NSWindow;

namespace appkit {

// A frame that a window has just presented.
struct PresentedFrame {
    NSWindow* window; // nil for a context bound to no window's view
    int width;        // pixels
    int height;
};

// Observers of every presented frame, called in the order they were added, right after the frame went
// out. They must not destroy windows or contexts; what they want done to the application (terminating
// it, say) they ask of the run loop's next safe point (ns::RunLoop::performAtSafePoint).
using FrameObserver = void (*)(void* context, const PresentedFrame& frame);

// What became of a presented frame on the screen, where the window system says (Wayland's
// presentation-time): a diagnostic for measuring pacing where the compositor shows the frames. Nothing
// asks the compositor for it unless an observer is set.
struct ShownFrame {
    bool shown;       // false: the compositor discarded it, replaced by a newer one before it was shown
    int64_t when;     // nanoseconds on the compositor's presentation clock, when it was shown
    int64_t refresh;  // nanoseconds between the output's refreshes; 0 when the output has no fixed rate
    uint64_t counter; // the output's refresh counter when it was shown; 0 when the output has none
};
using ShownObserver = void (*)(void* context, const ShownFrame& frame);

struct Platform {
    // Members go in reverse: the tap and the contexts before the window system they draw into.
    std::unique_ptr<WindowSystem> windowSystem;
    std::unique_ptr<Resting> resting;
    std::unique_ptr<ContextProvider> contexts;
    std::unique_ptr<FrameTap> tap;
    struct Observer {
        FrameObserver callback;
        void* context;
    };
    std::vector<Observer> observers;
    // The one observer of frames as the screen showed them, or none.
    struct {
        ShownObserver callback = nullptr;
        void* context = nullptr;
    } shown;
};

// Starts a platform with `settings`: the backend APPKIT_BACKEND names; with none named, Wayland when
// WAYLAND_DISPLAY names a compositor, else X11 when DISPLAY names a display, else offscreen (with a log
// line saying so). When both are named and the compositor cannot be reached, X11 is used after a line
// saying so. nullptr, with a log line saying why, when the backend asked for or implied cannot be had,
// APPKIT_BACKEND names none, or the snapshot cannot be written.
std::unique_ptr<Platform> startPlatform(const Settings& settings);

// The running platform. Started on first use from the environment's settings, before any window; a
// platform that cannot start ends the process there with status 1 (its log line said why).
Platform& platform();
// The running platform, or nullptr when none has started.
Platform* runningPlatform();
// Makes `started` the running platform, ending the one before.
void runPlatform(std::unique_ptr<Platform> started);
// Ends the running platform: its windows and contexts must be gone. The next use starts another.
void endPlatform();

void addFrameObserver(FrameObserver observer, void* context);
void removeFrameObserver(FrameObserver observer, void* context);
void framePresented(const PresentedFrame& frame);

// The backends' own parts, which the table in Platform.cpp puts together: each connect function gives
// nullptr, with a log line saying why, when its window system cannot be had.
std::unique_ptr<WindowSystem> connectOffscreen(const Settings& settings);
// EGL on Mesa's surfaceless platform, pbuffers as drawables.
std::unique_ptr<ContextProvider> createOffscreenContexts(WindowSystem& offscreen);
std::unique_ptr<WindowSystem> connectX11(const Settings& settings);
// GLX, for the windows of an X11 window system.
std::unique_ptr<ContextProvider> createGlxContexts(WindowSystem& x11);
std::unique_ptr<WindowSystem> connectWayland(const Settings& settings);
// EGL on the Wayland platform, for the windows of a Wayland window system.
std::unique_ptr<ContextProvider> createWaylandContexts(WindowSystem& wayland);

} // namespace appkit
