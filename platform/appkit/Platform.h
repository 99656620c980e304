#pragma once
// The platform's process-wide state: the window system and context provider chosen at start-up, and
// the observers of presented frames.

#include "ContextProvider.h"
#include "WindowSystem.h"

#include <memory>

class NSWindow;

namespace appkit {

struct Platform {
    std::unique_ptr<WindowSystem> windowSystem;
    std::unique_ptr<ContextProvider> contexts;
};

// The platform, started on first call, before any window exists: the window system APPKIT_BACKEND
// names; with no setting, Wayland when WAYLAND_DISPLAY names a compositor, else X11 when DISPLAY names a
// display, else offscreen (with a log line saying so); and the context provider made for it. When both
// are named and the compositor cannot be reached, X11 is used after a line saying so. A window system that
// was asked for or implied but cannot be had, an APPKIT_BACKEND that names none, or a snapshot that cannot be
// written ends the process with a log line and status 1. The settings' observers of presented frames are in
// place from then on.
Platform& platform();

// A frame that a window has just presented.
struct PresentedFrame {
    NSWindow* window; // nil for a context bound to no window's view
    int width;        // pixels
    int height;
    PlatformContext* context; // the context that presented it; nullptr when the window showed its background
};

// Observers of every presented frame, called in the order they were added, right after the frame went
// out. They must not destroy windows or contexts; what they want done to the application (terminating
// it, say) they ask of the run loop's next safe point (ns::RunLoop::performAtSafePoint).
using FrameObserver = void (*)(void* context, const PresentedFrame& frame);
void addFrameObserver(FrameObserver observer, void* context);
void removeFrameObserver(FrameObserver observer, void* context);
void framePresented(const PresentedFrame& frame);

std::unique_ptr<WindowSystem> createOffscreenWindowSystem();
// The context provider for offscreen windows: EGL on Mesa's surfaceless platform, pbuffers as drawables.
std::unique_ptr<ContextProvider> createOffscreenContextProvider();
// nullptr, with a log line saying why, when the display cannot be opened.
std::unique_ptr<WindowSystem> createX11WindowSystem();
// GLX, for the windows of an X11 window system.
std::unique_ptr<ContextProvider> createGlxContextProvider(WindowSystem& x11);
// nullptr, with a log line saying why, when the compositor cannot be reached or lacks what windows need.
std::unique_ptr<WindowSystem> createWaylandWindowSystem();
// EGL on the Wayland platform, for the windows of a Wayland window system.
std::unique_ptr<ContextProvider> createWaylandContextProvider(WindowSystem& wayland);

} // namespace appkit
