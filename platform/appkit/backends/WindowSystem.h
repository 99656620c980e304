#pragma once
// A window system: the connection to a display, its windows and their events. One is chosen at
// start-up from the table of backends (see Platform.h). A window system reports what happens to a
// window through the window's WindowInput and never calls program code or reaches into the
// application's state itself.
//
// Implemented by x11/X11Connection (X11), wayland/WaylandConnection (Wayland) and
// offscreen/OffscreenWindowSystem (memory only); called by NSWindow (windows) and Platform (start-up).

#include "WindowInput.h"

#include <AppKit/NSGeometry.h>

#include <memory>

namespace appkit {

struct WindowStyle {
    bool titled = false;
    bool closable = false;
    bool miniaturizable = false;
    bool resizable = false;
};

struct WindowDescription {
    NSRect contentRect; // screen points, bottom-left based
    WindowStyle style;
};

// The colour a window shows where its content view does not cover it (no content view, or one that is
// not opaque): light grey, (236, 236, 236).
struct WindowBackground {
    unsigned char red, green, blue;
};
inline constexpr WindowBackground kWindowBackground{236, 236, 236};

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    virtual void setTitle(const char* utf8) = 0;
    virtual void show(bool makeKey) = 0;
    virtual void hide() = 0;
    virtual void requestContentSize(int width, int height) = 0;
    // Fills the content area with kWindowBackground (under any OpenGL views) and shows it; false when it
    // could not be shown (a window its window system has not configured yet).
    virtual bool presentBackground() = 0;
    // Whether anybody can see the window while it is shown, as far as its window system can tell: the one
    // place that keeps it. A window shown counts as seen until its window system says otherwise; each
    // change is reported through WindowInput::visibilityChanged.
    virtual bool canBeSeen() const = 0;
    // Asks the compositor, with commits that bring nothing new (of the window and of its views), to say
    // when it wants the window's next frame; nothing where the window system cannot ask. Asked by the
    // frame clock of a window that draws nothing, and of one whose question may have been dropped.
    virtual void askForFrame() {}
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                         WindowInput input) = 0;
};

} // namespace appkit
